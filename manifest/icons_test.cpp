// The painted icons: every theme size, the embedded window icon and the scalable one are the
// same drawing.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "manifest/assets.h"
#include "manifest/context.h"

namespace manifest {
namespace {

struct PixbufUnref {
  void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, PixbufUnref>;

std::filesystem::path icon_dir() {
  Context context;
  build_app_context(context, embedded_asset_table());
  return std::filesystem::path(context.config.packaging.icons.at(0)).parent_path();
}

// The image at path, drawn at size x size when it is scalable.
Pixbuf load(const std::filesystem::path& path, int size = -1) {
  GError* error = nullptr;
  GdkPixbuf* p = size > 0 ? gdk_pixbuf_new_from_file_at_size(path.c_str(), size, size, &error)
                          : gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (!p) {
    ADD_FAILURE() << path << ": " << error->message;
    g_error_free(error);
  }
  return Pixbuf(p);
}

// Colour premultiplied by alpha, so that fully transparent pixels compare equal whatever
// colour they carry.
int premultiplied(const guchar* pixel, int channel) {
  return channel == 3 ? pixel[3] : pixel[channel] * pixel[3] / 255;
}

// The mean difference of two RGBA images of one size, per channel, out of 255.
double mean_difference(GdkPixbuf* a, GdkPixbuf* b) {
  const int width = gdk_pixbuf_get_width(a), height = gdk_pixbuf_get_height(a);
  const guchar* pa = gdk_pixbuf_read_pixels(a);
  const guchar* pb = gdk_pixbuf_read_pixels(b);
  double sum = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guchar* p = pa + y * gdk_pixbuf_get_rowstride(a) + x * 4;
      const guchar* q = pb + y * gdk_pixbuf_get_rowstride(b) + x * 4;
      for (int c = 0; c < 4; ++c) sum += std::abs(premultiplied(p, c) - premultiplied(q, c));
    }
  }
  return sum / (static_cast<double>(width) * height * 4);
}

TEST(Icons, EveryThemeSizeHasItsSize) {
  const auto dir = icon_dir();
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    const std::string name = std::to_string(size) + "x" + std::to_string(size) + ".png";
    auto image = load(dir / name);
    ASSERT_TRUE(image) << name;
    EXPECT_EQ(gdk_pixbuf_get_width(image.get()), size) << name;
    EXPECT_EQ(gdk_pixbuf_get_height(image.get()), size) << name;
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(image.get())) << name;
  }
  auto large = load(dir / "icon.png");
  ASSERT_TRUE(large);
  EXPECT_EQ(gdk_pixbuf_get_width(large.get()), 512);
}

TEST(Icons, TheWindowIconIsTheThemes32) {
  auto image = load(icon_dir() / "32x32.png");
  ASSERT_TRUE(image);
  ASSERT_EQ(gdk_pixbuf_get_rowstride(image.get()), 32 * 4);
  const auto icon = window_icon();
  const guchar* pixels = gdk_pixbuf_read_pixels(image.get());
  EXPECT_TRUE(std::equal(icon.rgba.begin(), icon.rgba.end(), pixels));
}

TEST(Icons, TheScalableIconDrawsTheSamePicture) {
  const auto dir = icon_dir();
  for (int size : {48, 64, 256}) {
    const std::string name = std::to_string(size) + "x" + std::to_string(size) + ".png";
    auto scalable = load(dir / "icon.svg", size);
    auto painted = load(dir / name);
    ASSERT_TRUE(scalable && painted);
    ASSERT_EQ(gdk_pixbuf_get_width(scalable.get()), size);
    ASSERT_EQ(gdk_pixbuf_get_n_channels(scalable.get()), 4);
    // Only anti-aliased edges differ; a missing or misplaced shape differs by far more.
    EXPECT_LT(mean_difference(scalable.get(), painted.get()), 2.0) << name;
  }
}

}  // namespace
}  // namespace manifest
