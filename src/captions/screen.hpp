// The screen caption window: a click-through, never-focused window above the
// others near the bottom of a chosen display, white text with a black
// outline on a semi-transparent box per line, one block of lines per caption
// language. It runs on a thread of its own; callers change the shared lines
// and tell it to redraw. The last holder of the window closes it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "captions/settings.hpp"
#include "core/result.hpp"

namespace captions::screen {

// Whether the window can be kept out of screenshots and screen capture. X11
// has no such request, so "hideFromCapture" has no effect here and the tab
// says so.
inline constexpr bool can_hide_from_capture = false;

// The caption lines shown, one entry per slot key; never an empty text.
struct ScreenLines {
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, std::string>> entries;
  std::vector<std::pair<std::uint64_t, std::string>> snapshot();
};

// What the window thread is told.
class WindowChannel {
 public:
  virtual ~WindowChannel() = default;
  virtual void redraw() = 0;
  virtual void close() = 0;
};

class CaptionWindow {
 public:
  CaptionWindow(std::shared_ptr<ScreenLines> lines, std::shared_ptr<WindowChannel> channel, std::thread thread);
  CaptionWindow(const CaptionWindow&) = delete;
  CaptionWindow& operator=(const CaptionWindow&) = delete;
  // Tells the window to close and joins its thread.
  ~CaptionWindow();

  const std::shared_ptr<ScreenLines>& lines() const { return lines_; }
  WindowChannel& channel() { return *channel_; }

 private:
  std::shared_ptr<ScreenLines> lines_;
  std::shared_ptr<WindowChannel> channel_;
  std::thread thread_;
};

// Control characters become spaces, 600 characters at most, trimmed; the
// slot's entry is replaced (removed when the text is empty) and the window
// told to redraw.
void post_line(CaptionWindow& window, std::uint64_t slot, std::string_view text);
// The cleaning `post_line` applies.
std::string clean_line(std::string_view text);

// Opens the window and waits up to `wait` for it to report. Failures: "The
// caption window did not open", "Cannot open the caption window: <reason>".
core::Result<std::shared_ptr<CaptionWindow>> open_caption_window(const ScreenStyle& style,
                                                                 std::chrono::milliseconds wait = std::chrono::seconds(5));

// Frees the text renderer's process-wide font caches; for the end of a
// program (or a test) once no caption window is open, so a leak checker sees
// nothing left behind.
void release_text_caches();

// Words wrapped to `max_width` by `measure`; a word wider than that broken
// between characters; only the last `max_lines` lines kept.
std::vector<std::string> wrap_to_width(std::string_view text, std::int32_t max_width, std::uint32_t max_lines,
                                       const std::function<std::int32_t(std::string_view)>& measure);

}  // namespace captions::screen
