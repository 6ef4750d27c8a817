// Runs against a real gnome-keyring on a private session bus (the sandbox provides one).
#include "shared-signin/src/vault.h"

#include <unistd.h>

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/expected.h"

using test_support::succeeded;

namespace shared_signin {
namespace {

// The refresh token of the records below; the replace test appends an x to it, so its second write
// differs from the first in the token too.
const std::string tok = "abcdefghij012345";

// A service name of its own per test, so tests running side by side never meet.
VaultTarget test_target(const std::string& name) {
  // The process id keeps separate runs apart and the name keeps the tests of one run apart:
  // process 4321 with "cycle" gives ir.pelix.test.4321.cycle.
  return vault_target("ir.pelix.test." + std::to_string(::getpid()) + "." + name, "pelix-keyring");
}

// Between single quotes the shell takes every character literally except the quote itself, so only
// that one needs treatment.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (const char c : s) {
    // Closes the quoted text, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Runs a shell command, returns its exit status and standard output.
std::pair<int, std::string> run(const std::string& command) {
  std::string out;
  // Only standard output comes through the pipe; a command whose standard error matters has to end
  // in 2>&1.
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return {-1, {}};
  std::array<char, 4096> buf{};
  while (const std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  // The wait status is that of the shell, which for a pipeline is the status of its last command.
  // A shell ended by a signal gives -1, the same as a failed popen.
  const int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// A sibling shell writing the same item with its own client name.
void sibling_store(const VaultTarget& t, const std::string& secret, const std::string& application) {
  // printf %s adds no newline, so the stored secret is exactly the given text. The application
  // attribute is the only one that sets this item apart from ours; service, username and target
  // are the ones both sides search by.
  const std::string cmd = "printf %s " + shell_quote(secret) + " | secret-tool store --label=sibling service " +
                          shell_quote(t.service) + " username " + shell_quote(t.account) +
                          " target default application " + shell_quote(application);
  // A failed ASSERT leaves only this helper, not the test that called it.
  ASSERT_EQ(run(cmd).first, 0) << cmd;
}

// The application attribute is left out of the query, so an item matches whichever client made it.
// The status is non-zero when nothing matches.
std::pair<int, std::string> sibling_lookup(const VaultTarget& t) {
  return run("secret-tool lookup service " + shell_quote(t.service) + " username " + shell_quote(t.account) +
             " target default");
}

// Number of items a sibling finds, from secret-tool's listing.
int sibling_count(const VaultTarget& t) {
  // The listing's status is not looked at: without a match there is no secret line and the count
  // is simply 0.
  const auto [status, out] =
      run("secret-tool search --all service " + shell_quote(t.service) + " username " + shell_quote(t.account) +
          " target default 2>&1");
  int count = 0;
  // One such line stands for one item, so a stored secret must not itself contain this text or it
  // would be counted twice.
  for (std::size_t at = out.find("secret = "); at != std::string::npos; at = out.find("secret = ", at + 1)) ++count;
  return count;
}

// Goes through the program's own to_json, so a sibling's item holds the same form as ours. The
// last argument, at, becomes updated_at, by which load_shared_record picks the newest.
std::string record_text(const std::string& user, const std::string& token, std::int64_t at) {
  return SharedRecord{user, token, at, 1}.to_json();
}

TEST(Vault, TargetIsTheSharedItem) {
  const VaultTarget t = vault_target("ir.pelix.desktop.shared", "pelix-keyring");
  EXPECT_EQ(t.service, "ir.pelix.desktop.shared");
  EXPECT_EQ(t.account, "shared");
  EXPECT_EQ(t.client_name, "pelix-keyring");
  EXPECT_TRUE(succeeded(open_vault_entry(t)));
  // The account is always "shared", so an empty service is the one way vault_target can give a
  // target that open_vault_entry refuses.
  EXPECT_FALSE(open_vault_entry(vault_target("", "pelix-keyring")));
}

TEST(Vault, StoreLoadReplaceDelete) {
  const VaultTarget t = test_target("cycle");
  // Clears what an earlier run with the same process id may have left, so that the load below
  // starts from no item.
  ASSERT_TRUE(succeeded(vault_delete(t)));
  // The result has two layers: the outer one fails when the keyring does, the inner one is empty
  // when there is no record. An absent item must show as success with an empty inside.
  auto empty = load_shared_record(t);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_FALSE(empty->has_value());

  ASSERT_TRUE(succeeded(vault_store(t, record_text("u1", tok, 11))));
  auto first = load_shared_record(t);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ((*first)->user_id, "u1");
  EXPECT_EQ((*first)->updated_at, 11);

  ASSERT_TRUE(succeeded(vault_store(t, record_text("u2", tok + "x", 22))));
  auto second = load_shared_record(t);
  ASSERT_TRUE(second && second->has_value());
  EXPECT_EQ((*second)->user_id, "u2");
  EXPECT_EQ((*second)->refresh_token, tok + "x");
  // The load alone would not prove a replacement: with two items it would still give u2, because
  // 22 is newer than 11. The count shows that the first item was overwritten.
  EXPECT_EQ(sibling_count(t), 1);

  ASSERT_TRUE(succeeded(vault_delete(t)));
  auto gone = load_shared_record(t);
  ASSERT_TRUE(succeeded(gone));
  EXPECT_FALSE(gone->has_value());
  EXPECT_TRUE(succeeded(vault_delete(t)));  // deleting nothing succeeds
}

// The secret crosses the bus encrypted: the session our store opened is the negotiated one.
TEST(Vault, SecretTravelsOverAnEncryptedSession) {
  const VaultTarget t = test_target("session");
  ASSERT_TRUE(succeeded(vault_store(t, record_text("u", tok, 1))));
  GError* error = nullptr;
  // libsecret hands out one shared service object per process, and SECRET_SERVICE_NONE asks for no
  // new session. The store above therefore has to come first, or there would be no session whose
  // algorithms could be read.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(service, nullptr) << (error ? error->message : "");
  const gchar* algorithms = secret_service_get_session_algorithms(service);
  EXPECT_STREQ(algorithms, "dh-ietf1024-sha256-aes128-cbc-pkcs7");
  // The getter returned a reference of our own, which has to be given back.
  g_object_unref(service);
  ASSERT_TRUE(succeeded(vault_delete(t)));
}

TEST(Vault, UnacceptableSecretIsNoRecord) {
  const VaultTarget t = test_target("bad");
  // These texts are readable UTF-8 that parse_shared_record turns down, so load_shared_record
  // skips them without noting an unreadable item and reports success with no record.
  for (const std::string& text : {std::string("not json"), std::string(R"({"v":2,"user_id":"u","refresh_token":")") +
                                                               tok + "\"}",
                                 std::string("")}) {
    ASSERT_TRUE(succeeded(vault_store(t, text)));
    auto loaded = load_shared_record(t);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_FALSE(loaded->has_value()) << text;
  }
  ASSERT_TRUE(succeeded(vault_delete(t)));
}

TEST(Vault, SecretThatIsNotUtf8IsAnError) {
  const VaultTarget t = test_target("binary");
  // The byte 0xff occurs nowhere in UTF-8. The item is found but unreadable, and with no valid
  // record beside it load_shared_record must give an error instead of an empty result.
  ASSERT_TRUE(succeeded(keyring::store(t, "{\xff}")));
  auto loaded = load_shared_record(t);
  ASSERT_FALSE(loaded);
  EXPECT_FALSE(loaded.error().empty());
  ASSERT_TRUE(succeeded(vault_delete(t)));
}

TEST(Vault, ReadsWhatASiblingWrote) {
  const VaultTarget t = test_target("sibling-writes");
  ASSERT_TRUE(succeeded(vault_delete(t)));
  sibling_store(t, record_text("sib", tok, 5), "sibling-client");
  auto loaded = load_shared_record(t);
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((*loaded)->user_id, "sib");

  // Our store replaces the sibling's secret instead of adding a second item.
  ASSERT_TRUE(succeeded(vault_store(t, record_text("ours", tok, 6))));
  EXPECT_EQ(sibling_count(t), 1);
  // The lookup returns our text byte for byte, so it was the secret of the sibling's item that
  // changed.
  const auto [status, secret] = sibling_lookup(t);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(secret, record_text("ours", tok, 6));
  const auto [s2, listing] = run("secret-tool search --all service " + shell_quote(t.service) + " 2>&1");
  // The item still names the client that made it: replacing a secret leaves the creator's
  // application attribute in place.
  EXPECT_NE(listing.find("attribute.application = sibling-client"), std::string::npos) << listing;

  ASSERT_TRUE(succeeded(vault_delete(t)));
  // The removed item carried the sibling's application attribute, so deletion does not depend on
  // the client name.
  EXPECT_EQ(sibling_count(t), 0);
}

TEST(Vault, SiblingReadsWhatWeWrote) {
  const VaultTarget t = test_target("we-write");
  ASSERT_TRUE(succeeded(vault_delete(t)));
  ASSERT_TRUE(succeeded(vault_store(t, record_text("mine", tok, 7))));
  const auto [status, secret] = sibling_lookup(t);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(secret, record_text("mine", tok, 7));
  const auto [s2, listing] = run("secret-tool search --all service " + shell_quote(t.service) + " 2>&1");
  // The delete at the start makes our store create the item, which is why our own client name is
  // expected here.
  EXPECT_NE(listing.find("attribute.application = " + t.client_name), std::string::npos)
      << listing;
  EXPECT_NE(listing.find("attribute.target = default"), std::string::npos) << listing;
  EXPECT_NE(listing.find("attribute.username = shared"), std::string::npos) << listing;
  EXPECT_NE(listing.find("label = shared@" + t.service + ":default (" + t.client_name + " " +
                         std::string(keyring::client_version) + ")"),
            std::string::npos)
      << listing;
  // A sibling replacing the secret with its own client name adds a second item; ours still reads one.
  sibling_store(t, record_text("theirs", tok, 8), "sibling-client");
  auto loaded = load_shared_record(t);
  ASSERT_TRUE(loaded && loaded->has_value());
  // Every matching item is removed.
  ASSERT_TRUE(succeeded(vault_delete(t)));
  EXPECT_EQ(sibling_count(t), 0);
  EXPECT_NE(sibling_lookup(t).first, 0);
}

TEST(Vault, OtherTargetsAndAccountsAreNotTouched) {
  const VaultTarget t = test_target("neighbours");
  // This item shares service and username with ours and differs only in target, "elsewhere"
  // against "default", so it shows that the target takes part in the match.
  const std::string other_target_cmd = "printf %s other | secret-tool store --label=x service " +
                                       shell_quote(t.service) + " username shared target elsewhere";
  ASSERT_EQ(run(other_target_cmd).first, 0);
  ASSERT_TRUE(succeeded(vault_store(t, record_text("u", tok, 1))));
  ASSERT_TRUE(succeeded(vault_delete(t)));
  const auto [status, secret] = run("secret-tool lookup service " + shell_quote(t.service) +
                                    " username shared target elsewhere");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(secret, "other");
  // vault_delete cannot reach this item, so the test removes it with the sibling's tool.
  run("secret-tool clear service " + shell_quote(t.service) + " username shared target elsewhere");
}

// Several clients' items under the same attributes: every one is read, whatever the order
// they were made in; the newest valid record wins, and only an unreadable item with no valid
// record beside it is an error.
TEST(Vault, EveryMatchingItemIsReadInAnyOrder) {
  const std::string not_utf8 = "{\xff\xfe}";
  struct Case {
    const char* name;
    std::vector<std::string> secrets;
    // One string holds all three outcomes, so no record in the table may use "none" or "error" as
    // its user id.
    std::string expected;  // a user id, "none" or "error"
  };
  const Case cases[] = {
      {"a sibling's record and an item that is not UTF-8", {record_text("sib", tok, 5), not_utf8}, "sib"},
      {"a sibling's record and an unacceptable text", {record_text("sib", tok, 5), "not json"}, "sib"},
      {"two valid records", {record_text("older", tok, 5), record_text("newer", tok, 9)}, "newer"},
      {"only an item that is not UTF-8", {not_utf8}, "error"},
      {"only unacceptable texts", {"not json", R"({"v":2})"}, "none"},
  };
  const VaultTarget t = test_target("many");
  for (const Case& c : cases) {
    // A loader that stopped at the first item, or let the last one win, would pass in one order
    // and fail in the other.
    for (const bool reversed : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (reversed ? ", made the other way round" : ""));
      // Clears the items of the round before; their client names recur, and leftovers would spoil
      // the count below.
      ASSERT_TRUE(vault_delete(t));
      std::vector<std::string> secrets = c.secrets;
      if (reversed) std::reverse(secrets.begin(), secrets.end());
      // Each secret gets its own client name, client-0, client-1 and so on, since a repeated name
      // would replace the earlier item.
      for (std::size_t i = 0; i < secrets.size(); ++i) sibling_store(t, secrets[i], "client-" + std::to_string(i));
      // Makes sure the items really stand side by side before the load is judged.
      ASSERT_EQ(sibling_count(t), static_cast<int>(secrets.size()));
      const auto loaded = load_shared_record(t);
      const std::string got = !loaded ? "error" : !loaded->has_value() ? "none" : (*loaded)->user_id;
      EXPECT_EQ(got, c.expected);
    }
  }
  ASSERT_TRUE(vault_delete(t));
}

}  // namespace
}  // namespace shared_signin
