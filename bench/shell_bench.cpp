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
// Each prints lines "<figure>: <value> <unit>"; bench/run pairs them with their floors.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "bench/pages.h"
#include "platform/webapp/access.h"
#include "platform/webapp/webapp.h"
#include "src/main/dispatcher.h"
#include "src/main/media.h"
#include "src/main/update.h"

namespace {

constexpr const char* core = "const c=window.__PELIX__.core;";
constexpr const char* report = "t=>c.invoke('bench_report',{line:t})";

std::string encode_base64(const std::vector<unsigned char>& raw) {
  std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
  out.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), raw.data(),
                                                      static_cast<int>(raw.size()))));
  return out;
}

std::vector<unsigned char> random_bytes(std::size_t size) {
  std::vector<unsigned char> raw(size);
  std::mt19937 gen(7);
  for (auto& b : raw) b = static_cast<unsigned char>(gen());
  return raw;
}

// The end-to-end installer: words of a xorshift generator, little-endian, which the page
// makes with the same few lines of script (a local page cannot fetch from its own scheme).
constexpr const char* installer_script =
    "const w=new Uint32Array(raw.buffer);let x=2463534242;"
    "for(let i=0;i<w.length;i++){x^=x<<13;x^=x>>>17;x^=x<<5;w[i]=x;}";

std::vector<unsigned char> installer_bytes(std::size_t size) {
  std::vector<unsigned char> raw(size);
  std::uint32_t x = 2463534242u;
  for (std::size_t i = 0; i + 4 <= size; i += 4) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    for (int k = 0; k < 4; ++k) raw[i + static_cast<std::size_t>(k)] = static_cast<unsigned char>(x >> (8 * k));
  }
  return raw;
}

// The arguments of pelix_update_begin for this installer: its name, size and signature,
// made with the updater key that the benchmark's build of the commands trusts.
nlohmann::json begin_arguments(const std::vector<unsigned char>& installer, std::string_view filename) {
  FILE* pem = std::fopen(PELIX_BENCH_UPDATER_KEY, "r");
  EVP_PKEY* key = pem ? PEM_read_PrivateKey(pem, nullptr, nullptr, nullptr) : nullptr;
  if (pem) std::fclose(pem);
  std::vector<unsigned char> signature(64);
  std::size_t length = signature.size();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool signed_ok = key && ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                         EVP_DigestSign(ctx, signature.data(), &length, installer.data(), installer.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  if (!signed_ok) {
    std::fprintf(stderr, "cannot sign with %s\n", PELIX_BENCH_UPDATER_KEY);
    std::exit(1);
  }
  signature.resize(length);
  return {{"filename", filename}, {"total", installer.size()}, {"signature", encode_base64(signature)}};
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
    webapp::WindowSpec window;
    window.label = "main";
    window.content = webapp::ContentKind::Local;
    window.address = "index.html";
    window.width = 1280;
    window.height = 800;
    window.min_width = 480;
    window.min_height = 360;
    window.maximized = true;
    window.native_drag_and_drop = false;
    auto built = webapp::build_window(window);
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

int transfer_native(long mib, long chunk_kib) {
  const auto tmp = private_tmp();
  const std::size_t chunk = static_cast<std::size_t>(chunk_kib) * 1024;
  const std::size_t total = static_cast<std::size_t>(mib) << 20;
  const auto raw = random_bytes(total);
  std::vector<std::string> texts;
  for (std::size_t at = 0; at < total; at += chunk)
    texts.push_back(encode_base64(std::vector<unsigned char>(raw.begin() + at, raw.begin() + at + chunk)));
  shell::UpdateSlot slot;
  const auto start = std::chrono::steady_clock::now();
  if (!shell::begin_update(slot, tmp / "pelix-update", "bench.deb", total, std::nullopt)) return 1;
  for (const auto& text : texts)
    if (!shell::append_update_chunk(slot, text)) return 1;
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("decode and append alone, %ld KiB chunks: %.1f MiB/s\n", chunk_kib, static_cast<double>(mib) / s);
  std::filesystem::remove_all(tmp);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: %s roundtrip <n> | transfer|end-to-end|transfer-native <mib> <chunk-kib>\n", argv[0]);
    return 2;
  }
  // As the shell's main does before anything of WebKit starts.
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  const std::string mode = argv[1];
  const long n = std::strtol(argv[2], nullptr, 10);
  if (mode == "roundtrip")
    return run_page(std::string(core) + bench::roundtrip_script(n, "m=>c.invoke('bench_noop',m)", report));
  if (argc < 4) return 2;
  const long chunk_kib = std::strtol(argv[3], nullptr, 10);
  if (mode == "transfer")
    return run_page(std::string(core) +
                    bench::transfer_script(n, chunk_kib,
                                           "t=>c.invoke('pelix_update_begin',{filename:'bench.deb',total:t})",
                                           "data=>c.invoke('pelix_update_chunk',{data})", report));
  if (mode == "end-to-end") {
    const auto begin = begin_arguments(installer_bytes(static_cast<std::size_t>(n) << 20), "bench.deb");
    return run_page(end_to_end_script(n, chunk_kib, begin));
  }
  if (mode == "transfer-native") return transfer_native(n, chunk_kib);
  return 2;
}
