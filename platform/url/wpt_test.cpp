// Acceptance suite: the web-platform-tests URL cases, each parsed, compared component by
// component, and read back from its own serialisation.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>

#include "platform/url/url.h"

namespace {

using Json = nlohmann::json;
using CaseKey = std::pair<std::string, std::string>;  // input, base ("null" when none)

Json read_json(const std::string& path) {
  std::ifstream file(path);
  EXPECT_TRUE(file) << "cannot read " << path;
  return Json::parse(file);
}

std::map<CaseKey, std::string> read_exclusions() {
  std::map<CaseKey, std::string> exclusions;
  std::ifstream file(std::string(PELIX_URL_TESTDATA) + "/exclusions.txt");
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    const Json entry = Json::parse(line);
    const std::string base = entry.at(1).is_null() ? "null" : entry.at(1).get<std::string>();
    exclusions[{entry.at(0).get<std::string>(), base}] = entry.at(2).get<std::string>();
  }
  return exclusions;
}

std::string search_of(const std::optional<std::string>& part, char lead) {
  if (!part || part->empty()) return "";
  return lead + *part;
}

// Compares what the URL object's getters would show against the expected case; returns the
// differences, empty when it passes.
std::string compare(const url::Url& u, const Json& expected) {
  std::ostringstream diff;
  const std::string port = u.port ? std::to_string(*u.port) : "";
  const std::string hostname = u.host.value_or("");
  const std::map<std::string, std::string> actual = {
      {"href", u.href()},
      {"protocol", u.scheme + ":"},
      {"username", u.username},
      {"password", u.password},
      {"host", port.empty() ? hostname : hostname + ":" + port},
      {"hostname", hostname},
      {"port", port},
      {"pathname", u.pathname()},
      {"search", search_of(u.query, '?')},
      {"hash", search_of(u.fragment, '#')},
      {"origin", u.origin()},
  };
  for (const auto& [name, value] : actual) {
    if (!expected.contains(name)) continue;
    const std::string want = expected.at(name).get<std::string>();
    if (want != value) diff << "  " << name << ": got \"" << value << "\", want \"" << want << "\"\n";
  }
  return diff.str();
}

TEST(WptUrl, EveryCasePassesOrIsListed) {
  const Json cases = read_json(std::string(PELIX_URL_TESTDATA) + "/urltestdata.json");
  ASSERT_TRUE(cases.is_array() && !cases.empty());
  std::map<CaseKey, std::string> exclusions = read_exclusions();
  for (const Json& test : cases) {
    if (!test.is_object()) continue;  // comment lines
    const std::string input = test.at("input").get<std::string>();
    const Json& base_json = test.at("base");
    const CaseKey key{input, base_json.is_null() ? "null" : base_json.get<std::string>()};
    const bool expect_failure = test.value("failure", false);

    std::string problem;
    std::optional<url::Url> base;
    bool base_failed = false;
    if (!base_json.is_null()) {
      auto parsed_base = url::parse(base_json.get<std::string>());
      if (parsed_base) {
        base = std::move(*parsed_base);
      } else {
        base_failed = true;
      }
    }
    if (base_failed) {
      if (!expect_failure) problem = "  the base does not parse\n";
    } else {
      auto parsed = url::parse(input, base ? &*base : nullptr);
      if (expect_failure) {
        if (parsed) problem = "  parsed to \"" + parsed->href() + "\", want failure\n";
      } else if (!parsed) {
        problem = "  failed, want \"" + test.value("href", std::string{}) + "\"\n";
      } else {
        problem = compare(*parsed, test);
        // Reading the serialisation back must give the same URL.
        auto again = url::parse(parsed->href());
        if (!again) {
          problem += "  its serialisation does not parse\n";
        } else if (again->href() != parsed->href()) {
          problem += "  read back as \"" + again->href() + "\"\n";
        }
      }
    }

    const auto excluded = exclusions.find(key);
    if (excluded != exclusions.end()) {
      EXPECT_FALSE(problem.empty()) << "listed as excluded but passes: " << Json(input).dump()
                                    << " base " << base_json.dump();
      exclusions.erase(excluded);
      continue;
    }
    EXPECT_TRUE(problem.empty()) << "input " << Json(input).dump() << " base " << base_json.dump()
                                 << "\n"
                                 << problem;
  }
  for (const auto& [key, reason] : exclusions) {
    ADD_FAILURE() << "exclusion names no case: " << Json(key.first).dump() << " " << key.second;
  }
}

// The copy here lets a plain clone run the suite; where the project's shared test data
// sits beside the checkout, the copy must be that suite, unchanged.
TEST(WptUrl, CopyIsTheSharedSuite) {
  const std::string shared = std::string(PELIX_URL_SHARED_TESTDATA) + "/urltestdata.json";
  std::ifstream shared_file(shared, std::ios::binary);
  if (!shared_file) GTEST_SKIP() << "no shared test data at " << shared;
  std::ifstream copy_file(std::string(PELIX_URL_TESTDATA) + "/urltestdata.json", std::ios::binary);
  ASSERT_TRUE(copy_file);
  const std::string shared_text{std::istreambuf_iterator<char>(shared_file), {}};
  const std::string copy_text{std::istreambuf_iterator<char>(copy_file), {}};
  EXPECT_TRUE(shared_text == copy_text) << "platform/url/testdata/urltestdata.json differs from " << shared
                                        << "; copy it over";
}

}  // namespace
