// faults_signin_worker <sign-in dir>: one sibling shell's sign-in side without its window.
// Reads one command per line on standard input and answers each with one line:
//   mint    the mint task with a fresh access token: "true" or the failure word
//   forget  the forget task: "true", "false" or the failure word
//   peek    the keyring item as it is: "none", "valid <user id>", "invalid" or "error"
//   seed <user id> <refresh token>   stores a new record: "true" or "error"
// Ends with status 0 at the end of its input; the task log lines go to standard error.
#include <unistd.h>

#include <iostream>
#include <sstream>
#include <string>

#include "platform/keyring/keyring.h"
#include "shared-signin/src/record.h"
#include "shared-signin/src/vault.h"
#include "src/signin/settings.h"
#include "src/signin/tasks.h"

namespace {

std::string answer(const signin::TaskResult& result) {
  if (!result) return result.error();
  return *result ? "true" : "false";
}

std::string peek() {
  const auto target = signin::vault_target();
  const auto raw = keyring::lookup(target);
  if (!raw || raw->size() > 1) return "error";
  if (raw->empty()) return "none";
  const auto& secret = raw->front().secret;
  if (!secret) return "error";
  const auto record = shared_signin::parse_shared_record(*secret);
  return record ? "valid " + record->user_id : "invalid";
}

std::string seed(const std::string& user_id, const std::string& refresh_token) {
  const auto record = shared_signin::SharedRecord::create(user_id, refresh_token);
  if (!record) return "error";
  return shared_signin::vault_store(signin::vault_target(), record->to_json()) ? "true" : "error";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: faults_signin_worker <sign-in dir>\n";
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const std::string token_prefix = "access-" + std::to_string(::getpid()) + "-";
  int minted = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    std::string reply;
    if (command == "mint") {
      reply = answer(signin::mint_task(dir, token_prefix + std::to_string(++minted)));
    } else if (command == "forget") {
      reply = answer(signin::forget_task(dir));
    } else if (command == "peek") {
      reply = peek();
    } else if (command == "seed") {
      std::string user_id, refresh_token;
      words >> user_id >> refresh_token;
      reply = seed(user_id, refresh_token);
    } else {
      reply = "unknown command";
    }
    std::cout << reply << std::endl;
  }
  return 0;
}
