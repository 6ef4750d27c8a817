// Figures of the command channel, measured through the real webview layer:
//   shell_bench roundtrip <n>          page invoke of a no-op command to resolved promise
//   shell_bench transfer <mib>         an installer of <mib> MiB in 1 MiB base64 chunks from
//                                      the page through pelix_update_begin/pelix_update_chunk
//   shell_bench transfer-native <mib>  the same bytes decoded and appended in C++ alone
//   shell_bench install <mib>          pelix_update_install's check of such an installer,
//                                      signed with the test key, and its start
// Each prints one line "<figure>: <value> <unit>"; bench/run pairs them with their floors.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include <openssl/evp.h>

#include "manifest/context.h"
#include "platform/webapp/access.h"
#include "platform/webapp/webapp.h"
#include "src/main/update.h"
#include "tests/signing/update_signing.h"

namespace {

constexpr std::size_t chunk_bytes = 1 << 20;

std::string roundtrip_page(long n) {
  return "<!doctype html><meta charset=utf-8><script>(async()=>{const c=window.__PELIX__.core;"
         "for(let i=0;i<50;i++)await c.invoke('bench_noop',{i});const t=performance.now();"
         "for(let i=0;i<" + std::to_string(n) + ";i++)await c.invoke('bench_noop',{i});"
         "const us=(performance.now()-t)*1000/" + std::to_string(n) + ";"
         "await c.invoke('bench_report',{line:'command round trip: '+us.toFixed(2)+' us'});})();"
         "</script>";
}

std::string transfer_page(long mib) {
  // One random 1 MiB chunk, encoded once and sent mib times: the figure is the channel's.
  return "<!doctype html><meta charset=utf-8><script>(async()=>{const c=window.__PELIX__.core;"
         "const raw=new Uint8Array(" + std::to_string(chunk_bytes) + ");"
         "for(let i=0;i<raw.length;i+=65536)crypto.getRandomValues(raw.subarray(i,i+65536));"
         "let s='';for(let i=0;i<raw.length;i+=8192)s+=String.fromCharCode.apply(null,raw.subarray(i,i+8192));"
         "const data=btoa(s);const n=" + std::to_string(mib) + ";"
         "await c.invoke('pelix_update_begin',{filename:'bench.deb',total:n*raw.length});"
         "const t=performance.now();for(let i=0;i<n;i++)await c.invoke('pelix_update_chunk',{data});"
         "const ms=performance.now()-t;"
         "await c.invoke('bench_report',{line:'update transfer: '+(n*1000/ms).toFixed(1)+' MiB/s'});})();"
         "</script>";
}

std::shared_ptr<const webapp::AccessTable> local_access() {
  auto table = std::make_shared<webapp::AccessTable>();
  for (const char* command : {"bench_noop", "bench_report", "pelix_update_begin", "pelix_update_chunk"}) {
    webapp::CommandGrant grant;
    grant.windows = {webapp::LabelPattern{"*"}};
    grant.origin.kind = webapp::CallerOrigin::Kind::Local;
    table->command_grants[command].push_back(std::move(grant));
  }
  table->app_manifest_present = true;
  return table;
}

std::filesystem::path private_tmp() {
  char pattern[] = "/tmp/pelix-bench-XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (!dir) std::exit(1);
  setenv("TMPDIR", dir, 1);
  return dir;
}

int run_page(std::string page) {
  private_tmp();
  webapp::manage(std::make_shared<shell::UpdateSlot>());
  webapp::AppSpec spec;
  spec.identifier = "ir.pelix.desktop.bench";
  spec.product_name = "bench";
  spec.page_api = manifest::page_api_names();
  spec.access = local_access();
  spec.assets.get = [page](std::string_view key) -> std::optional<std::vector<std::uint8_t>> {
    if (key != "/index.html") return std::nullopt;
    return std::vector<std::uint8_t>(page.begin(), page.end());
  };
  spec.handler = [](webapp::Invocation&& call) {
    if (call.command == "bench_noop") {
      call.resolver.resolve(nullptr);
    } else if (call.command == "bench_report") {
      std::printf("%s\n", call.args.value("line", std::string()).c_str());
      std::fflush(stdout);
      call.resolver.resolve(nullptr);
      webapp::request_exit(0);
    } else if (call.command == "pelix_update_begin") {
      shell::pelix_update_begin(std::move(call));
    } else if (call.command == "pelix_update_chunk") {
      shell::pelix_update_chunk(std::move(call));
    } else {
      return false;
    }
    return true;
  };
  spec.setup = []() -> std::expected<void, std::string> {
    webapp::WindowSpec window;
    window.label = "main";
    window.content = webapp::ContentKind::Local;
    window.address = "index.html";
    window.width = 800;
    window.height = 600;
    auto built = webapp::build_window(window);
    if (!built) return std::unexpected(built.error());
    return {};
  };
  auto code = webapp::run(std::move(spec));
  if (!code) {
    std::fprintf(stderr, "%s\n", code.error().c_str());
    return 1;
  }
  return *code;
}

// One chunk of random bytes; installers made of it start with a line that runs /bin/true,
// so starting one costs nothing.
std::string installer_chunk() {
  std::string raw(chunk_bytes, '\0');
  std::mt19937 gen(7);
  for (char& b : raw) b = static_cast<char>(gen());
  const std::string_view head = "#!/bin/true\n";
  raw.replace(0, head.size(), head);
  return raw;
}

// Begins an installer of mib chunks and sends them.
bool send_installer(shell::UpdateSlot& slot, const std::filesystem::path& dir, const std::string& name,
                    const std::string& chunk, long mib, std::optional<std::string> signature,
                    std::optional<std::string> version) {
  const std::string data = update_signing::base64(chunk);
  if (!shell::begin_update(slot, {dir, std::nullopt},
                           {.filename = name, .total = static_cast<std::uint64_t>(mib) * chunk.size(),
                            .signature = std::move(signature), .version = std::move(version)}))
    return false;
  for (long i = 0; i < mib; ++i)
    if (!shell::append_update_chunk(slot, data)) return false;
  return true;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int transfer_native(long mib) {
  shell::UpdateSlot slot;
  const std::string chunk = installer_chunk();
  const auto tmp = private_tmp();
  const auto start = std::chrono::steady_clock::now();
  const bool sent = send_installer(slot, tmp / "pelix-update", "bench.deb", chunk, mib, std::nullopt, std::nullopt);
  const double s = seconds_since(start);
  std::filesystem::remove_all(tmp);
  if (!sent) return 1;
  std::printf("decode and append alone: %.1f MiB/s\n", static_cast<double>(mib) / s);
  return 0;
}

int install(long mib) {
  const auto key = update_signing::test_key();
  if (!key) {
    std::fprintf(stderr, "no test key at %s\n", update_signing::test_key_file().c_str());
    return 1;
  }
  const std::string name = "bench.AppImage", version = "9.0.0", chunk = installer_chunk();
  std::string installer;
  for (long i = 0; i < mib; ++i) installer += chunk;
  shell::UpdateSlot slot;
  const auto tmp = private_tmp();
  const bool sent = send_installer(slot, tmp / "pelix-update", name, chunk, mib,
                                   update_signing::sign_installer(*key, name, version, installer), version);
  const auto start = std::chrono::steady_clock::now();
  auto started = sent ? shell::start_update_install(slot, update_signing::public_key_base64(*key), "1.2.0")
                      : std::unexpected(std::string("could not send the installer"));
  const double ms = seconds_since(start) * 1000;
  std::filesystem::remove_all(tmp);
  if (!started) {
    std::fprintf(stderr, "install: %s\n", started.error().c_str());
    return 1;
  }
  const auto floor_start = std::chrono::steady_clock::now();
  const std::string digest = update_signing::sha256_hex(installer);
  const double floor_ms = seconds_since(floor_start) * 1000;
  std::printf("install check and start: %.1f ms\n", ms);
  std::printf("SHA-256 in memory: %.1f ms (%s)\n", floor_ms, digest.substr(0, 8).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s roundtrip <n> | transfer <mib> | transfer-native <mib> | install <mib>\n",
                 argv[0]);
    return 2;
  }
  const long n = std::strtol(argv[2], nullptr, 10);
  if (std::strcmp(argv[1], "roundtrip") == 0) return run_page(roundtrip_page(n));
  if (std::strcmp(argv[1], "transfer") == 0) return run_page(transfer_page(n));
  if (std::strcmp(argv[1], "transfer-native") == 0) return transfer_native(n);
  if (std::strcmp(argv[1], "install") == 0) return install(n);
  return 2;
}
