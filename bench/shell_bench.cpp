// Figures of the command channel, measured through the real webview layer, dispatcher and
// update commands, in a window like the shell's main window:
//   shell_bench roundtrip <n>                   page invoke of a no-op command to resolved
//                                               promise, 1, 4 and 16 in flight (bench/pages.h)
//   shell_bench transfer <mib> <chunk-kib>      <mib> MiB of base64 chunks, each text made
//                                               before the clock starts, through
//                                               pelix_update_begin and pelix_update_chunk
//   shell_bench end-to-end <mib> <chunk-kib>    what a page sees: each chunk encoded with the
//                                               engine's encoder as it goes, begin, the chunks
//                                               and pelix_update_install with its signature check
//   shell_bench transfer-native <mib> <chunk-kib>  the same chunks decoded and appended by the
//                                               update code alone, no page
//   shell_bench install <mib>                   the install's check of a signed installer of
//                                               <mib> MiB already sent, and its start
//   shell_bench install-floor <mib>             its floor: SHA-256 of the same bytes in memory
// Each prints lines "<figure>: <value> <unit>"; bench/run pairs them with their floors.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/pages.h"
#include "manifest/context.h"
#include "platform/webapp/access.h"
#include "platform/webapp/webapp.h"
#include "src/main/dispatcher.h"
#include "src/main/media.h"
#include "src/main/setup.h"
#include "src/main/update.h"
#include "tests/signing/update_signing.h"

namespace {

constexpr const char* core = "const c=window.__PELIX__.core;";
constexpr const char* report = "t=>c.invoke('bench_report',{line:t})";

// Newer than the shell's own version, as an install requires.
constexpr std::string_view installer_version = "9.0.0";

// The benchmark's installers: words of a xorshift generator, little-endian, which the
// end-to-end page makes with the same few lines of script (a local page cannot fetch from
// its own scheme).
constexpr const char* installer_script =
    "const w=new Uint32Array(raw.buffer);let x=2463534242;"
    "for(let i=0;i<w.length;i++){x^=x<<13;x^=x>>>17;x^=x<<5;w[i]=x;}";

std::string installer_bytes(std::size_t size) {
  std::string raw(size, '\0');
  std::uint32_t x = 2463534242u;
  for (std::size_t i = 0; i + 4 <= size; i += 4) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    for (int k = 0; k < 4; ++k) raw[i + static_cast<std::size_t>(k)] = static_cast<char>(x >> (8 * k));
  }
  return raw;
}

// The signature of the installer's statement, made with the test key that the benchmark's
// build of the commands trusts.
std::string installer_signature(std::string_view installer, std::string_view filename) {
  const auto key = update_signing::test_key();
  std::string signature = key ? update_signing::sign_installer(*key, filename, installer_version, installer) : "";
  if (signature.empty()) {
    std::fprintf(stderr, "cannot sign with %s\n", update_signing::test_key_file().c_str());
    std::exit(1);
  }
  return signature;
}

// The arguments of pelix_update_begin for this installer.
nlohmann::json begin_arguments(std::string_view installer, std::string_view filename) {
  return {{"filename", filename},
          {"total", installer.size()},
          {"version", installer_version},
          {"signature", installer_signature(installer, filename)}};
}

std::string end_to_end_script(long mib, long chunk_kib, const nlohmann::json& begin) {
  return std::string(core) + "const report=" + report + ";(async()=>{"
         "const raw=new Uint8Array(" + std::to_string(mib) + "*1048576);" + installer_script +
         "const chunk=" + std::to_string(chunk_kib) + "*1024;"
         // The encoder's share, timed apart: the page timer is too coarse to sum per chunk.
         "const e=performance.now();for(let i=0;i<raw.length;i+=chunk)raw.subarray(i,i+chunk).toBase64();"
         "const encoding=performance.now()-e;"
         "const t0=performance.now();await c.invoke('pelix_update_begin'," + begin.dump() + ");"
         "for(let i=0;i<raw.length;i+=chunk)await c.invoke('pelix_update_chunk',{data:raw.subarray(i,i+chunk).toBase64()});"
         "const t1=performance.now();await c.invoke('pelix_update_install');const t2=performance.now();"
         "report('update end to end, '+(chunk/1024)+' KiB chunks: '+(raw.length/1048576*1000/(t2-t0)).toFixed(1)+"
         "' MiB/s\\nend to end, begin and chunks: '+(t1-t0).toFixed(0)+' ms\\nend to end, of which encoding: '+"
         "encoding.toFixed(0)+' ms\\nend to end, install: '+(t2-t1).toFixed(0)+' ms');})().catch(e=>report('failed: '+e));";
}

std::shared_ptr<const webapp::AccessTable> local_access() {
  auto table = std::make_shared<webapp::AccessTable>();
  for (const char* command : {"bench_noop", "bench_report", "pelix_update_begin", "pelix_update_chunk",
                              "pelix_update_install"}) {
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

// Runs the script in a local page of a window like the shell's main window; the page's
// calls go to the shell's dispatcher, but for the two calls of the benchmark itself.
int run_page(std::string script) {
  const auto tmp = private_tmp();
  webapp::manage(std::make_shared<shell::UpdateSlot>());
  const std::string page = "<!doctype html><meta charset=utf-8><script>" + script + "</script>";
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
      return true;
    }
    if (call.command == "bench_report") {
      std::printf("%s\n", call.args.value("line", std::string()).c_str());
      std::fflush(stdout);
      call.resolver.resolve(nullptr);
      webapp::request_exit(0);
      return true;
    }
    return shell::invoke_handler_once(std::move(call));
  };
  spec.setup = []() -> std::expected<void, std::string> {
    // The shell's own main window, on the benchmark's page.
    auto built = webapp::build_window(
        shell::main_window_spec("", {webapp::ContentKind::Local, "index.html"}, ""));
    if (!built) return std::unexpected(built.error());
    (void)webapp::with_webview(*built, [](WebKitWebView* webview) { shell::enable_webview_media(webview); });
    return {};
  };
  auto code = webapp::run(std::move(spec));
  std::filesystem::remove_all(tmp);
  if (!code) {
    std::fprintf(stderr, "%s\n", code.error().c_str());
    return 1;
  }
  return *code;
}


// The installer's chunks as base64 texts, made before any clock starts.
std::vector<std::string> chunk_texts(std::string_view installer, std::size_t chunk) {
  std::vector<std::string> texts;
  for (std::size_t at = 0; at < installer.size(); at += chunk)
    texts.push_back(update_signing::base64(installer.substr(at, chunk)));
  return texts;
}

// Begins the installer in dir and appends its chunks, as the two update commands do.
bool send_installer(shell::UpdateSlot& slot, const std::filesystem::path& dir,
                    const shell::InstallerAnnouncement& announced, const std::vector<std::string>& texts) {
  if (!shell::begin_update(slot, {dir, std::nullopt}, announced)) return false;
  for (const auto& text : texts)
    if (!shell::append_update_chunk(slot, text)) return false;
  return true;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int transfer_native(long mib, long chunk_kib) {
  const std::string installer = installer_bytes(static_cast<std::size_t>(mib) << 20);
  const auto texts = chunk_texts(installer, static_cast<std::size_t>(chunk_kib) * 1024);
  shell::UpdateSlot slot;
  const auto tmp = private_tmp();
  const auto start = std::chrono::steady_clock::now();
  const bool sent = send_installer(slot, tmp / "pelix-update", {.filename = "bench.deb", .total = installer.size()}, texts);
  const double s = seconds_since(start);
  std::filesystem::remove_all(tmp);
  if (!sent) return 1;
  std::printf("decode and append alone, %ld KiB chunks: %.1f MiB/s\n", chunk_kib, static_cast<double>(mib) / s);
  return 0;
}

// The installer of the install figures: an AppImage whose first line runs /bin/true, so
// starting it costs nothing.
std::string startable_installer(long mib) {
  std::string raw = installer_bytes(static_cast<std::size_t>(mib) << 20);
  const std::string_view head = "#!/bin/true\n";
  raw.replace(0, head.size(), head);
  return raw;
}

// The install's check (SHA-256 through the file's descriptor, the statement's signature
// against the key the build trusts, the version), the move out of reach and the start, of
// an installer already sent in 1 MiB chunks.
int install(long mib) {
  const std::string name = "bench.AppImage", installer = startable_installer(mib);
  const auto texts = chunk_texts(installer, std::size_t{1} << 20);
  shell::UpdateSlot slot;
  const auto tmp = private_tmp();
  const bool sent = send_installer(slot, tmp / "pelix-update",
                                   {.filename = name,
                                    .total = installer.size(),
                                    .signature = installer_signature(installer, name),
                                    .version = std::string(installer_version)},
                                   texts);
  const auto start = std::chrono::steady_clock::now();
  auto started = sent ? shell::start_update_install(slot, shell::updater_public_key(), manifest::package_version)
                      : std::unexpected(std::string("could not send the installer"));
  const double ms = seconds_since(start) * 1000;
  std::filesystem::remove_all(tmp);
  if (!started) {
    std::fprintf(stderr, "install: %s\n", started.error().c_str());
    return 1;
  }
  std::printf("install check and start, %ld MiB: %.1f ms\n", mib, ms);
  return 0;
}

// The install's floor: SHA-256 of the same bytes in memory, the one step it cannot skip.
int install_floor(long mib) {
  const std::string installer = startable_installer(mib);
  const auto start = std::chrono::steady_clock::now();
  const std::string digest = update_signing::sha256_hex(installer);
  const double ms = seconds_since(start) * 1000;
  if (digest.empty()) return 1;
  std::printf("install check and start, %ld MiB: %.1f ms\n", mib, ms);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: %s roundtrip <n> | transfer|end-to-end|transfer-native <mib> <chunk-kib>"
                 " | install|install-floor <mib>\n",
                 argv[0]);
    return 2;
  }
  // As the shell's main does before anything of WebKit starts.
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  const std::string mode = argv[1];
  const long n = std::strtol(argv[2], nullptr, 10);
  if (mode == "roundtrip")
    return run_page(std::string(core) + bench::roundtrip_script(n, "m=>c.invoke('bench_noop',m)", report));
  if (mode == "install") return install(n);
  if (mode == "install-floor") return install_floor(n);
  if (argc < 4) return 2;
  const long chunk_kib = std::strtol(argv[3], nullptr, 10);
  if (mode == "transfer")
    return run_page(std::string(core) +
                    bench::transfer_script(n, chunk_kib,
                                           "t=>c.invoke('pelix_update_begin',{filename:'bench.deb',total:t})",
                                           "data=>c.invoke('pelix_update_chunk',{data})", report));
  if (mode == "end-to-end") {
    const std::string installer = installer_bytes(static_cast<std::size_t>(n) << 20);
    return run_page(end_to_end_script(n, chunk_kib, begin_arguments(installer, "bench.deb")));
  }
  if (mode == "transfer-native") return transfer_native(n, chunk_kib);
  return 2;
}
