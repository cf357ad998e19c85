#include "captions/screen.hpp"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>

#include "core/text.hpp"
#include "platform/overlay_window.hpp"

namespace captions::screen {

std::vector<std::pair<std::uint64_t, std::string>> ScreenLines::snapshot() {
  std::lock_guard lock(mutex);
  return entries;
}

CaptionWindow::CaptionWindow(std::shared_ptr<ScreenLines> lines, std::shared_ptr<WindowChannel> channel,
                             std::thread thread)
    : lines_(std::move(lines)), channel_(std::move(channel)), thread_(std::move(thread)) {}

CaptionWindow::~CaptionWindow() {
  channel_->close();
  if (thread_.joinable()) thread_.join();
}

std::string clean_line(std::string_view text) {
  auto chars = core::text::decode_utf8(core::text::lossy_utf8(text)).value_or(U"");
  for (char32_t& c : chars) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) c = U' ';
  }
  if (chars.size() > 600) chars.resize(600);
  return std::string(core::text::trim(core::text::encode_utf8(chars)));
}

void post_line(CaptionWindow& window, std::uint64_t slot, std::string_view text) {
  std::string line = clean_line(text);
  {
    std::lock_guard lock(window.lines()->mutex);
    auto& entries = window.lines()->entries;
    std::erase_if(entries, [&](const auto& entry) { return entry.first == slot; });
    if (!line.empty()) entries.emplace_back(slot, std::move(line));
  }
  window.channel().redraw();
}

void release_text_caches() {
  cairo_debug_reset_static_data();
  FcFini();
}

std::vector<std::string> wrap_to_width(std::string_view text, std::int32_t max_width, std::uint32_t max_lines,
                                       const std::function<std::int32_t(std::string_view)>& measure) {
  std::vector<std::string> lines;
  std::string current;
  const auto chars = core::text::decode_utf8(core::text::lossy_utf8(text)).value_or(U"");
  std::vector<std::u32string> words(1);
  for (const char32_t c : chars) {
    if (core::text::is_unicode_space(c)) {
      if (!words.back().empty()) words.emplace_back();
    } else {
      words.back().push_back(c);
    }
  }
  for (const auto& word32 : words) {
    if (word32.empty()) continue;
    const std::string word = core::text::encode_utf8(word32);
    const std::string candidate = current.empty() ? word : current + " " + word;
    if (measure(candidate) <= max_width) {
      current = candidate;
      continue;
    }
    if (!current.empty()) lines.push_back(std::exchange(current, std::string()));
    if (measure(word) <= max_width) {
      current = word;
      continue;
    }
    for (const char32_t c : word32) {
      std::string longer = current;
      core::text::append_utf8(longer, c);
      if (current.empty() || measure(longer) <= max_width) {
        current = std::move(longer);
      } else {
        lines.push_back(std::exchange(current, std::string()));
        core::text::append_utf8(current, c);
      }
    }
  }
  if (!current.empty()) lines.push_back(std::move(current));
  if (lines.size() > max_lines) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(max_lines));
  return lines;
}

namespace {

std::int32_t round_i(float value) {
  if (std::isnan(value)) return 0;
  const float r = std::round(value);
  if (r >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (r <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

class Channel : public WindowChannel {
 public:
  explicit Channel(platform::overlay::Window* window) : window_(window) {}
  void redraw() override { window_->post(platform::overlay::Message::redraw); }
  void close() override { window_->post(platform::overlay::Message::close); }

 private:
  platform::overlay::Window* window_;  // lives until the thread ends, after every holder let go
};

struct Picture {
  std::int32_t width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
};

// Draws the entries as the window shows them: blocks stacked upward by slot
// key, each line centred on its own box, white text over a black outline.
std::optional<Picture> draw(const ScreenStyle& style, std::vector<std::pair<std::uint64_t, std::string>> entries,
                            std::int32_t display_width, std::uint32_t dpi) {
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const float s = static_cast<float>(dpi) / 96.0f;
  cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(scratch);
  cairo_select_font_face(cr, style.font.c_str(), CAIRO_FONT_SLANT_NORMAL,
                         style.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  const float pixel_size = static_cast<float>(std::max(round_i(style.size * s), 1));
  cairo_set_font_size(cr, pixel_size);
  cairo_font_extents_t font{};
  cairo_font_extents(cr, &font);
  const auto measure = [&](std::string_view text) {
    cairo_text_extents_t extents{};
    const std::string copy(text);
    cairo_text_extents(cr, copy.c_str(), &extents);
    return static_cast<std::int32_t>(std::ceil(extents.x_advance));
  };
  const std::int32_t H = std::max(static_cast<std::int32_t>(std::ceil(font.height)), 1);
  const std::int32_t outline = std::max(round_i(2.0f * s), 1);
  const std::int32_t pad_x = round_i(0.35f * static_cast<float>(H));
  const std::int32_t pad_y = static_cast<std::int32_t>(std::ceil(0.08f * static_cast<float>(H)));
  const std::int32_t gap = round_i(0.3f * static_cast<float>(H));
  const std::int32_t row = H + 2 * pad_y;
  const std::int32_t box_width = static_cast<std::int32_t>(style.width * static_cast<float>(display_width) / 100.0f);
  const std::int32_t wrap_width = std::max(box_width - 2 * (outline + pad_x), H);

  struct Line {
    std::string text;
    std::int32_t width;
  };
  std::vector<std::vector<Line>> blocks;
  for (const auto& [slot, text] : entries) {
    auto wrapped = wrap_to_width(text, wrap_width, style.lines, measure);
    if (wrapped.empty()) continue;
    std::vector<Line> block;
    for (auto& line : wrapped) block.push_back(Line{line, measure(line)});
    blocks.push_back(std::move(block));
  }
  if (blocks.empty()) {
    cairo_destroy(cr);
    cairo_surface_destroy(scratch);
    return std::nullopt;
  }
  std::int32_t widest = 0, line_count = 0;
  for (const auto& block : blocks) {
    for (const auto& line : block) widest = std::max(widest, line.width);
    line_count += static_cast<std::int32_t>(block.size());
  }
  const std::int32_t W = widest + 2 * (outline + pad_x);
  const std::int32_t Hb = line_count * row + static_cast<std::int32_t>(blocks.size() - 1) * gap + 2 * outline;

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, W, Hb);
  cairo_t* text_cr = cairo_create(surface);
  cairo_set_font_face(text_cr, cairo_get_font_face(cr));
  cairo_set_font_size(text_cr, pixel_size);
  cairo_set_source_rgb(text_cr, 1, 1, 1);
  struct Box {
    std::int32_t x0, y0, x1, y1;
  };
  std::vector<Box> boxes;
  std::int32_t cursor = Hb - outline;
  for (const auto& block : blocks) {
    cursor -= row * static_cast<std::int32_t>(block.size());
    const std::int32_t top = cursor;
    for (std::size_t k = 0; k < block.size(); ++k) {
      const std::int32_t row_top = top + static_cast<std::int32_t>(k) * row;
      const std::int32_t x = (W - block[k].width) / 2;
      boxes.push_back(Box{x - pad_x, row_top, x + block[k].width + pad_x, row_top + row});
      cairo_move_to(text_cr, x, row_top + pad_y + font.ascent);
      cairo_show_text(text_cr, block[k].text.c_str());
    }
    cursor -= gap;
  }
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  std::vector<float> a(static_cast<std::size_t>(W) * static_cast<std::size_t>(Hb));
  for (std::int32_t y = 0; y < Hb; ++y) {
    const auto* px = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (std::int32_t x = 0; x < W; ++x) {
      const std::uint32_t p = px[x];
      const std::uint32_t m = std::max({(p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF});
      a[static_cast<std::size_t>(y) * W + x] = static_cast<float>(m) / 255.0f;
    }
  }
  cairo_destroy(text_cr);
  cairo_surface_destroy(surface);
  cairo_destroy(cr);
  cairo_surface_destroy(scratch);

  // The outline: a running maximum over the square around each pixel, rows then columns.
  std::vector<float> rows(a.size()), e(a.size());
  for (std::int32_t y = 0; y < Hb; ++y) {
    for (std::int32_t x = 0; x < W; ++x) {
      float m = 0;
      for (std::int32_t k = std::max(0, x - outline); k <= std::min(W - 1, x + outline); ++k)
        m = std::max(m, a[static_cast<std::size_t>(y) * W + k]);
      rows[static_cast<std::size_t>(y) * W + x] = m;
    }
  }
  for (std::int32_t y = 0; y < Hb; ++y) {
    for (std::int32_t x = 0; x < W; ++x) {
      float m = 0;
      for (std::int32_t k = std::max(0, y - outline); k <= std::min(Hb - 1, y + outline); ++k)
        m = std::max(m, rows[static_cast<std::size_t>(k) * W + x]);
      e[static_cast<std::size_t>(y) * W + x] = m;
    }
  }
  std::vector<std::uint8_t> in_box(a.size(), 0);
  for (const Box& box : boxes) {
    for (std::int32_t y = std::max(0, box.y0); y < std::min(Hb, box.y1); ++y) {
      for (std::int32_t x = std::max(0, box.x0); x < std::min(W, box.x1); ++x) in_box[static_cast<std::size_t>(y) * W + x] = 1;
    }
  }
  const float background = std::clamp(style.background / 100.0f, 0.0f, 1.0f);
  Picture picture{W, Hb, std::vector<std::uint32_t>(a.size())};
  for (std::size_t i = 0; i < a.size(); ++i) {
    const float d = in_box[i] ? background : 0.0f;
    const float alpha = a[i] + (1 - a[i]) * (1 - (1 - e[i]) * (1 - d));
    const auto c = static_cast<std::uint32_t>(std::clamp(round_i(255 * a[i]), 0, 255));
    const auto al = static_cast<std::uint32_t>(std::clamp(round_i(255 * alpha), 0, 255));
    picture.pixels[i] = (al << 24) | (c << 16) | (c << 8) | c;
  }
  return picture;
}

void run_window(ScreenStyle style, std::shared_ptr<ScreenLines> lines, std::unique_ptr<platform::overlay::Window> window,
                std::shared_ptr<std::promise<void>> closed) {
  platform::overlay::Monitor last{};
  const auto monitor = [&] {
    auto list = window->monitors();
    return style.monitor < list.size() ? list[style.monitor] : list.front();
  };
  const auto redraw = [&] {
    const auto display = monitor();
    last = display;
    auto picture = draw(style, lines->snapshot(), display.right - display.left, window->dpi());
    if (!picture) {
      window->hide();
      return;
    }
    const std::int32_t x = display.left + ((display.right - display.left) - picture->width) / 2;
    const auto lift = static_cast<std::int32_t>(static_cast<float>(display.bottom - display.top) * style.position / 100.0f);
    const std::int32_t y = std::max(display.bottom - (lift + picture->height), display.top);
    window->show(x, y, picture->width, picture->height, std::move(picture->pixels));
  };
  for (;;) {
    const auto message = window->wait(std::chrono::seconds(1));
    if (message == platform::overlay::Message::close) break;
    if (message == platform::overlay::Message::redraw) {
      redraw();
    } else if (window->shown()) {
      const auto display = monitor();
      if (display.left != last.left || display.top != last.top || display.right != last.right ||
          display.bottom != last.bottom) {
        redraw();
      } else {
        window->raise();
      }
    }
  }
  window.reset();
  closed->set_value();
}

}  // namespace

core::Result<std::shared_ptr<CaptionWindow>> open_caption_window(const ScreenStyle& style,
                                                                 std::chrono::milliseconds wait) {
  const ScreenStyle normalized = style.normalized();
  auto lines = std::make_shared<ScreenLines>();
  auto report = std::make_shared<std::promise<std::expected<platform::overlay::Window*, std::string>>>();
  auto reported = report->get_future();
  auto closed = std::make_shared<std::promise<void>>();
  std::thread thread([normalized, lines, report, closed] {
    pthread_setname_np(pthread_self(), "screen-captions");
    auto window = platform::overlay::Window::create("kivo-tools captions");
    if (!window) {
      report->set_value(std::unexpected(window.error()));
      return;
    }
    report->set_value((*window).get());
    run_window(normalized, lines, std::move(*window), closed);
  });
  if (reported.wait_for(wait) != std::future_status::ready) {
    thread.detach();
    return core::fail("The caption window did not open");
  }
  auto result = reported.get();
  if (!result) {
    thread.join();
    return core::fail("Cannot open the caption window: " + result.error());
  }
  return std::make_shared<CaptionWindow>(lines, std::make_shared<Channel>(*result), std::move(thread));
}

}  // namespace captions::screen
