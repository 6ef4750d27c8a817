// Build-time painter of the application icon: a chip with copper traces on a green board.
//   icon_art <window_icon.cpp> <icon directory>
// Writes the 32x32 RGBA window icon as a C++ constant, the PNG and ICO files of the packaging
// values and of the icon theme sizes, and the scalable SVG: every one drawn from the one list
// of shapes below.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Rgba {
  double r = 0, g = 0, b = 0, a = 0;
};

constexpr Rgba board_top{0.10, 0.48, 0.36, 1};
constexpr Rgba board_bottom{0.05, 0.33, 0.25, 1};
constexpr Rgba copper{0.89, 0.70, 0.36, 1};
constexpr Rgba chip{0.11, 0.14, 0.19, 1};
constexpr Rgba marker{0.80, 0.85, 0.88, 1};

enum class Kind { RoundedSquare, Stroke, Disc };

// One shape in the unit square. A rounded square has its centre, half side and corner radius;
// a stroke runs from (x0, y0) to (x1, y1) with round ends; a disc has its centre and radius.
// The fill runs from `top` at the shape's top edge to `bottom` at its bottom edge.
struct Shape {
  Kind kind;
  double x0, y0, x1, y1, size;
  Rgba top;
  Rgba bottom;
};

// Bottom layer first.
std::vector<Shape> artwork() {
  std::vector<Shape> shapes;
  shapes.push_back({Kind::RoundedSquare, 0.5, 0.5, 0.47, 0.18, 0, board_top, board_bottom});
  // Three traces on each side: a leg from the chip, a run outwards and a round pad.
  constexpr double chip_half = 0.17;
  constexpr std::array<double, 3> lanes{0.40, 0.50, 0.60};
  for (int side = 0; side < 4; ++side) {
    // From side-local coordinates, u along the side and w outwards from the chip's centre.
    auto point = [side](double u, double w) -> std::pair<double, double> {
      switch (side) {
        case 0: return {u, 0.5 - w};
        case 1: return {0.5 + w, u};
        case 2: return {u, 0.5 + w};
        default: return {0.5 - w, u};
      }
    };
    for (double lane : lanes) {
      const double bend = lane == 0.5 ? 0.0 : (lane < 0.5 ? -0.08 : 0.08);
      auto [ax, ay] = point(lane, chip_half - 0.01);
      auto [bx, by] = point(lane, 0.27);
      auto [cx, cy] = point(lane + bend, 0.33);
      auto [px, py] = point(lane + bend, 0.35);
      shapes.push_back({Kind::Stroke, ax, ay, bx, by, 0.022, copper, copper});
      shapes.push_back({Kind::Stroke, bx, by, cx, cy, 0.022, copper, copper});
      shapes.push_back({Kind::Disc, px, py, 0, 0, 0.045, copper, copper});
    }
  }
  shapes.push_back({Kind::RoundedSquare, 0.5, 0.5, chip_half, 0.035, 0, chip, chip});
  shapes.push_back({Kind::Disc, 0.41, 0.41, 0, 0, 0.03, marker, marker});
  return shapes;
}

double rounded_box_distance(double x, double y, double cx, double cy, double half, double radius) {
  const double qx = std::abs(x - cx) - (half - radius);
  const double qy = std::abs(y - cy) - (half - radius);
  const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
  return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

bool in_segment(double x, double y, double x0, double y0, double x1, double y1, double half_width) {
  const double dx = x1 - x0, dy = y1 - y0;
  const double t = std::clamp(((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(x - (x0 + t * dx), y - (y0 + t * dy)) <= half_width;
}

bool covers(const Shape& s, double x, double y) {
  switch (s.kind) {
    case Kind::RoundedSquare: return rounded_box_distance(x, y, s.x0, s.y0, s.x1, s.y1) <= 0;
    case Kind::Stroke: return in_segment(x, y, s.x0, s.y0, s.x1, s.y1, s.size);
    case Kind::Disc: return std::hypot(x - s.x0, y - s.y0) <= s.size;
  }
  return false;
}

// The shape's vertical extent, which its fill spans.
std::pair<double, double> vertical_extent(const Shape& s) {
  switch (s.kind) {
    case Kind::RoundedSquare: return {s.y0 - s.x1, s.y0 + s.x1};
    case Kind::Stroke: return {std::min(s.y0, s.y1) - s.size, std::max(s.y0, s.y1) + s.size};
    case Kind::Disc: return {s.y0 - s.size, s.y0 + s.size};
  }
  return {0, 1};
}

// The colour at a point of the unit square: the topmost shape's there.
Rgba paint(const std::vector<Shape>& shapes, double x, double y) {
  for (auto it = shapes.rbegin(); it != shapes.rend(); ++it) {
    if (!covers(*it, x, y)) continue;
    const auto [y0, y1] = vertical_extent(*it);
    const double t = std::clamp((y - y0) / (y1 - y0), 0.0, 1.0);
    const Rgba& a = it->top;
    const Rgba& b = it->bottom;
    return Rgba{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
  }
  return {};
}

// Straight (not premultiplied) 8-bit RGBA, supersampled.
std::vector<std::uint8_t> render(const std::vector<Shape>& shapes, int size) {
  const int samples = size <= 64 ? 6 : 3;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size) * size * 4);
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < samples; ++sy) {
        for (int sx = 0; sx < samples; ++sx) {
          const Rgba c = paint(shapes, (px + (sx + 0.5) / samples) / size, (py + (sy + 0.5) / samples) / size);
          r += c.r * c.a, g += c.g * c.a, b += c.b * c.a, a += c.a;
        }
      }
      const double n = samples * samples;
      auto byte = [](double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
      std::uint8_t* p = &out[(static_cast<std::size_t>(py) * size + px) * 4];
      p[0] = a > 0 ? byte(r / a) : 0;
      p[1] = a > 0 ? byte(g / a) : 0;
      p[2] = a > 0 ? byte(b / a) : 0;
      p[3] = byte(a / n);
    }
  }
  return out;
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

void put_chunk(std::string& out, const char* type, const std::string& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put_u32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                static_cast<uInt>(body.size()))));
}

std::string png(const std::vector<std::uint8_t>& rgba, int size) {
  std::string raw;
  for (int y = 0; y < size; ++y) {
    raw += '\0';  // filter: none
    raw.append(reinterpret_cast<const char*>(&rgba[static_cast<std::size_t>(y) * size * 4]),
               static_cast<std::size_t>(size) * 4);
  }
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), 9);
  packed.resize(packed_size);

  std::string out = "\x89PNG\r\n\x1a\n";
  std::string header;
  put_u32(header, static_cast<std::uint32_t>(size));
  put_u32(header, static_cast<std::uint32_t>(size));
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, no interlace
  put_chunk(out, "IHDR", header);
  put_chunk(out, "IDAT", packed);
  put_chunk(out, "IEND", "");
  return out;
}

void put_u16le(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void put_u32le(std::string& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// An ICO file whose images are PNG streams.
std::string ico(const std::vector<std::pair<int, std::string>>& images) {
  std::string out;
  put_u16le(out, 0);
  put_u16le(out, 1);
  put_u16le(out, static_cast<std::uint16_t>(images.size()));
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (const auto& [size, data] : images) {
    out += static_cast<char>(size >= 256 ? 0 : size);
    out += static_cast<char>(size >= 256 ? 0 : size);
    out += '\0';  // no palette
    out += '\0';
    put_u16le(out, 1);   // planes
    put_u16le(out, 32);  // bits per pixel
    put_u32le(out, static_cast<std::uint32_t>(data.size()));
    put_u32le(out, offset);
    offset += static_cast<std::uint32_t>(data.size());
  }
  for (const auto& image : images) out += image.second;
  return out;
}

std::string hex(const Rgba& c) {
  char text[8];
  auto byte = [](double v) { return static_cast<unsigned>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  std::snprintf(text, sizeof text, "#%02x%02x%02x", byte(c.r), byte(c.g), byte(c.b));
  return text;
}

bool same(const Rgba& a, const Rgba& b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

// The same shapes as vector paths, for the scalable theme icon.
std::string svg(const std::vector<Shape>& shapes) {
  constexpr double scale = 256;
  std::ostringstream out;
  out.precision(6);
  auto n = [&](double v) { return v * scale; };
  out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 256 256\">\n";
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    const Shape& s = shapes[i];
    std::string fill = hex(s.top);
    if (!same(s.top, s.bottom)) {
      const std::string id = "fill" + std::to_string(i);
      out << "  <linearGradient id=\"" << id << "\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\">"
          << "<stop offset=\"0\" stop-color=\"" << hex(s.top) << "\"/>"
          << "<stop offset=\"1\" stop-color=\"" << hex(s.bottom) << "\"/></linearGradient>\n";
      fill = "url(#" + id + ")";
    }
    switch (s.kind) {
      case Kind::RoundedSquare:
        out << "  <rect x=\"" << n(s.x0 - s.x1) << "\" y=\"" << n(s.y0 - s.x1) << "\" width=\"" << n(2 * s.x1)
            << "\" height=\"" << n(2 * s.x1) << "\" rx=\"" << n(s.y1) << "\" fill=\"" << fill << "\"/>\n";
        break;
      case Kind::Stroke:
        out << "  <line x1=\"" << n(s.x0) << "\" y1=\"" << n(s.y0) << "\" x2=\"" << n(s.x1) << "\" y2=\""
            << n(s.y1) << "\" stroke=\"" << fill << "\" stroke-width=\"" << n(2 * s.size)
            << "\" stroke-linecap=\"round\"/>\n";
        break;
      case Kind::Disc:
        out << "  <circle cx=\"" << n(s.x0) << "\" cy=\"" << n(s.y0) << "\" r=\"" << n(s.size) << "\" fill=\""
            << fill << "\"/>\n";
        break;
    }
  }
  out << "</svg>\n";
  return out.str();
}

bool write(const std::string& path, const std::string& data) {
  std::ofstream file(path + ".tmp", std::ios::binary);
  file << data;
  file.close();
  if (!file) return false;
  return std::rename((path + ".tmp").c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: icon_art <window_icon.cpp> <icon directory>\n");
    return 2;
  }
  const std::string dir = argv[2];

  const std::vector<Shape> shapes = artwork();
  const auto window = render(shapes, 32);
  std::ostringstream source;
  source << "// Generated by icon_art; do not edit.\n#include <cstdint>\n\n"
         << "namespace manifest::generated {\n"
         << "extern const std::uint8_t window_icon_rgba[4096];\n"
         << "constexpr std::uint8_t window_icon_rgba[4096] = {";
  for (std::size_t i = 0; i < window.size(); ++i) {
    if (i % 16 == 0) source << "\n   ";
    source << ' ' << static_cast<unsigned>(window[i]) << ',';
  }
  source << "\n};\n}  // namespace manifest::generated\n";

  // The icon theme's sizes (icon.png is its 512) and the packaging values' files.
  std::vector<std::pair<std::string, int>> files{
      {"16x16.png", 16},   {"22x22.png", 22},   {"24x24.png", 24},   {"32x32.png", 32},
      {"48x48.png", 48},   {"64x64.png", 64},   {"128x128.png", 128}, {"256x256.png", 256},
      {"128x128@2x.png", 256}, {"icon.png", 512},
  };
  std::vector<std::pair<int, std::string>> ico_images;
  for (const auto& [name, size] : files) {
    const std::string data = png(render(shapes, size), size);
    if (!write(dir + "/" + name, data)) {
      std::fprintf(stderr, "icon_art: cannot write %s/%s\n", dir.c_str(), name.c_str());
      return 1;
    }
    if (name == "32x32.png" || name == "64x64.png" || name == "256x256.png") ico_images.emplace_back(size, data);
  }
  if (!write(dir + "/icon.ico", ico(ico_images)) || !write(dir + "/icon.svg", svg(shapes)) ||
      !write(argv[1], source.str())) {
    std::fprintf(stderr, "icon_art: cannot write its output\n");
    return 1;
  }
  return 0;
}
