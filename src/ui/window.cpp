#include "ui/window.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <png.h>

#include "ui/file_chooser_host.hpp"
#include "ui/file_dialogs.hpp"

namespace ui {
namespace {

// Files dropped onto the window reach the UI context at the next frame.
void on_drop(GLFWwindow* window, int count, const char** paths) {
  auto* self = static_cast<Window*>(glfwGetWindowUserPointer(window));
  if (self == nullptr) return;
  std::vector<std::string> dropped(paths, paths + count);
  self->context().set_dropped_files(std::move(dropped));
}

std::string glfw_error() {
  const char* description = nullptr;
  glfwGetError(&description);
  return description != nullptr ? description : "unknown error";
}

}  // namespace

// A guarded window stays open; the program decides on its next frame.
void on_close_request(GLFWwindow* window) {
  auto* self = static_cast<Window*>(glfwGetWindowUserPointer(window));
  if (self == nullptr || !self->guard_close_ || self->closing_) return;
  glfwSetWindowShouldClose(window, GLFW_FALSE);
  self->close_requested_ = true;
}

namespace {
void on_close_callback(GLFWwindow* window) { on_close_request(window); }
}  // namespace

// The toolkit reads keys as "down at the start of a frame", so a quick tap
// that goes down and up between two frames (a busy machine, a fast typist)
// would be lost; such a release is held until the next frame has seen the key,
// and what came after it waits its turn.
void on_key(GLFWwindow* window, int key, int scancode, int action, int mods) {
  auto* self = static_cast<Window*>(glfwGetWindowUserPointer(window));
  if (self == nullptr || key < 0) return ImGui_ImplGlfw_KeyCallback(window, key, scancode, action, mods);
  self->take_input({key, scancode, action, mods});
}

void on_char(GLFWwindow* window, unsigned int code_point) {
  auto* self = static_cast<Window*>(glfwGetWindowUserPointer(window));
  if (self == nullptr) return ImGui_ImplGlfw_CharCallback(window, code_point);
  self->take_input({-1, static_cast<int>(code_point), 0, 0});
}

void Window::take_input(const std::array<int, 4>& event) {
  const auto [key, code, action, mods] = event;
  const auto has = [](const std::vector<int>& keys, int k) { return std::find(keys.begin(), keys.end(), k) != keys.end(); };
  // After a tap in this frame everything waits, and so does a press of a key
  // this frame already let go of (it would read as never released).
  if (!deferred_input_.empty() || !held_releases_.empty() ||
      (key >= 0 && action == GLFW_PRESS && has(released_this_frame_, key))) {
    deferred_input_.push_back(event);
    glfwPostEmptyEvent();
    return;
  }
  if (key < 0) return ImGui_ImplGlfw_CharCallback(window_, static_cast<unsigned int>(code));
  if (action == GLFW_PRESS) {
    pressed_since_frame_.push_back(key);
  } else if (action == GLFW_RELEASE && has(pressed_since_frame_, key)) {
    held_releases_.push_back({key, code, mods});
    glfwPostEmptyEvent();
    return;
  } else if (action == GLFW_RELEASE) {
    released_this_frame_.push_back(key);
  }
  ImGui_ImplGlfw_KeyCallback(window_, key, code, action, mods);
}

bool Window::release_held_keys() {
  // The previous frame saw these keys down; let go of them before this frame
  // reads its input, so the modifier state stays whole within a frame.
  released_this_frame_.clear();
  for (const auto& [key, scancode, mods] : std::exchange(release_next_frame_, {})) {
    ImGui_ImplGlfw_KeyCallback(window_, key, scancode, GLFW_RELEASE, mods);
    released_this_frame_.push_back(key);
  }
  release_next_frame_ = std::exchange(held_releases_, {});
  pressed_since_frame_.clear();
  // What waited comes in now, up to the next tap.
  for (const auto& event : std::exchange(deferred_input_, {})) take_input(event);
  return !release_next_frame_.empty() || !held_releases_.empty() || !deferred_input_.empty();
}

core::Result<std::unique_ptr<Window>> Window::open(const WindowOptions& options) {
  if (glfwInit() != GLFW_TRUE) return core::fail("Cannot open the window: " + glfw_error() + ".");
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GL_TRUE);
  glfwWindowHint(GLFW_VISIBLE, options.start_hidden ? GLFW_FALSE : GLFW_TRUE);
  GLFWwindow* handle = glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
  if (handle == nullptr) {
    std::string reason = glfw_error();
    glfwTerminate();
    return core::fail("Cannot open the window: " + reason + ".");
  }
  glfwMakeContextCurrent(handle);
  glfwSwapInterval(1);

  std::unique_ptr<Window> self(new Window());
  self->window_ = handle;
  glfwSetWindowUserPointer(handle, self.get());
  glfwSetDropCallback(handle, on_drop);
  glfwSetWindowCloseCallback(handle, on_close_callback);
  self->guard_close_ = options.guard_close;
  self->hidden_ = options.start_hidden;
  if (options.min_width > 0 || options.min_height > 0) {
    glfwSetWindowSizeLimits(handle, options.min_width > 0 ? options.min_width : GLFW_DONT_CARE,
                            options.min_height > 0 ? options.min_height : GLFW_DONT_CARE, GLFW_DONT_CARE,
                            GLFW_DONT_CARE);
  }
  if (options.icon && options.icon->width > 0 && options.icon->height > 0) {
    GLFWimage image{options.icon->width, options.icon->height, const_cast<unsigned char*>(options.icon->rgba.data())};
    glfwSetWindowIcon(handle, 1, &image);
  }

  IMGUI_CHECKVERSION();
  self->imgui_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(self->imgui_);
  ImGui::GetIO().IniFilename = nullptr;  // window placement is kept by the program itself
  ImGui_ImplGlfw_InitForOpenGL(handle, true);
  // In front of the toolkit's own key and character handlers.
  glfwSetKeyCallback(handle, on_key);
  glfwSetCharCallback(handle, on_char);
  ImGui_ImplOpenGL3_Init("#version 150");

  self->context_ = Context::create(self->imgui_);
  self->context_->set_dark(options.dark);
  self->glyphs_.load(*ImGui::GetIO().Fonts, self->context_->fonts());
  self->context_->set_waker([] { glfwPostEmptyEvent(); });

  Window* raw = self.get();
  std::weak_ptr<Context> weak_context = self->context_;
  self->chooser_host_ = std::make_shared<chooser::Host>(
      std::this_thread::get_id(),
      [weak_context] {
        if (auto ctx = weak_context.lock()) ctx->request_repaint();
      },
      [raw](const std::function<bool(Context&)>& frame) { raw->run_nested(frame); });
  self->context_->dialogs()->set_chooser(self->chooser_host_);
  return self;
}

Window::~Window() {
  if (chooser_host_) {
    if (context_) context_->dialogs()->set_chooser(nullptr);
    chooser_host_->shut();
  }
  if (context_) context_->set_waker(nullptr);
  if (imgui_ != nullptr) {
    ImGui::SetCurrentContext(imgui_);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext(imgui_);
  }
  if (window_ != nullptr) glfwDestroyWindow(window_);
  glfwTerminate();
}

void Window::update_glyphs(GlyphFallback& glyphs, Context& ctx) {
  if (!glyphs.update(*ImGui::GetIO().Fonts, ctx.fonts())) return;
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  ImGui_ImplOpenGL3_CreateFontsTexture();
}

void Window::draw_frame(const std::function<void(Context&)>& frame) {
  ImGui::SetCurrentContext(imgui_);
  update_glyphs(glyphs_, *context_);
  ImGui_ImplOpenGL3_NewFrame();
  const bool released = release_held_keys();
  ImGui_ImplGlfw_NewFrame();
  ImGui::NewFrame();
  context_->begin_frame();
  if (released) context_->request_repaint();
  frame(*context_);
  chooser_host_->draw(*context_);
  ImGui::Render();
  // Characters drawn as markers are brought in before the next frame, which comes at once.
  if (glyphs_.notice(*ImGui::GetDrawData())) context_->request_repaint();
  render_last_frame();
  glfwSwapBuffers(window_);
  ++frames_drawn_;
  if (hidden_) show();
}

WindowGeometry Window::geometry() const {
  WindowGeometry g;
  glfwGetWindowPos(window_, &g.x, &g.y);
  glfwGetWindowSize(window_, &g.width, &g.height);
  glfwGetWindowFrameSize(window_, &g.frame_left, &g.frame_top, &g.frame_right, &g.frame_bottom);
  g.maximized = glfwGetWindowAttrib(window_, GLFW_MAXIMIZED) == GLFW_TRUE;
  g.minimized = glfwGetWindowAttrib(window_, GLFW_ICONIFIED) == GLFW_TRUE;
  g.focused = glfwGetWindowAttrib(window_, GLFW_FOCUSED) == GLFW_TRUE;
  return g;
}

std::vector<ScreenRect> Window::monitor_work_areas() const {
  std::vector<ScreenRect> out;
  int count = 0;
  GLFWmonitor** monitors = glfwGetMonitors(&count);
  for (int i = 0; i < count; ++i) {
    int x = 0, y = 0, w = 0, h = 0;
    glfwGetMonitorWorkarea(monitors[i], &x, &y, &w, &h);
    if (w > 0 && h > 0) out.push_back({x, y, x + w, y + h});
  }
  return out;
}

void Window::place(const ScreenRect& outer, bool maximized) {
  int left = 0, top = 0, right = 0, bottom = 0;
  glfwGetWindowFrameSize(window_, &left, &top, &right, &bottom);
  const int width = outer.right - outer.left - left - right;
  const int height = outer.bottom - outer.top - top - bottom;
  if (width > 0 && height > 0) {
    glfwSetWindowPos(window_, outer.left + left, outer.top + top);
    glfwSetWindowSize(window_, width, height);
  }
  if (maximized) glfwMaximizeWindow(window_);
}

void Window::show() {
  hidden_ = false;
  glfwShowWindow(window_);
}

void Window::request_attention() { glfwRequestWindowAttention(window_); }

bool Window::take_close_request() { return std::exchange(close_requested_, false); }

void Window::close() {
  closing_ = true;
  glfwSetWindowShouldClose(window_, GLFW_TRUE);
  glfwPostEmptyEvent();
}

void Window::render_last_frame() const {
  ImGui::SetCurrentContext(imgui_);
  render_current();
}

void Window::render_current() const {
  int width = 0, height = 0;
  glfwGetFramebufferSize(window_, &width, &height);
  glViewport(0, 0, width, height);
  const ImVec4 clear = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
  glClearColor(clear.x, clear.y, clear.z, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

void Window::wait_for_work() {
  if (settle_frames_ > 0) {
    --settle_frames_;
    glfwPollEvents();
    return;
  }
  const auto deadline = context_->repaint_deadline();
  if (!deadline) {
    glfwWaitEvents();
  } else {
    const auto now = Context::Clock::now();
    if (*deadline > now) {
      glfwWaitEventsTimeout(std::chrono::duration<double>(*deadline - now).count());
    } else {
      glfwPollEvents();
    }
  }
  // Whatever woke us (input or a request), draw; then one more frame to settle.
  settle_frames_ = 1;
}

void Window::run(const std::function<bool(Context&)>& frame) {
  bool keep_going = true;
  while (keep_going && glfwWindowShouldClose(window_) == 0) {
    draw_frame([&](Context& ctx) { keep_going = frame(ctx); });
    wait_for_work();
  }
  // A closing window answers the choosers that workers wait for.
  if (glfwWindowShouldClose(window_) != 0) chooser_host_->shut();
}

void Window::run_nested(const std::function<bool(Context&)>& frame) {
  ImGuiContext* outer = ImGui::GetCurrentContext();
  // The outer frame is still being built, so the nested frames get a context
  // of their own. Its backends install no callbacks: the window's callbacks
  // feed whichever context is current.
  ImGuiContext* inner = ImGui::CreateContext();
  ImGui::SetCurrentContext(inner);
  ImGui::GetIO().IniFilename = nullptr;
  ImGui_ImplGlfw_InitForOpenGL(window_, false);
  ImGui_ImplOpenGL3_Init("#version 150");
  auto ctx = Context::create(inner);
  ctx->set_dark(context_->dark());
  GlyphFallback glyphs;  // file names in a chooser are as likely to need them
  glyphs.load(*ImGui::GetIO().Fonts, ctx->fonts());
  ctx->set_waker([] { glfwPostEmptyEvent(); });

  bool keep_going = true;
  int settle = 2;
  while (keep_going && glfwWindowShouldClose(window_) == 0 && !close_requested_) {
    update_glyphs(glyphs, *ctx);
    ImGui_ImplOpenGL3_NewFrame();
    const bool released = release_held_keys();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    ctx->begin_frame();
    if (released) ctx->request_repaint();
    keep_going = frame(*ctx);
    ImGui::Render();
    if (glyphs.notice(*ImGui::GetDrawData())) ctx->request_repaint();
    render_current();
    glfwSwapBuffers(window_);
    ++frames_drawn_;
    if (hidden_) show();
    if (!keep_going) break;
    if (settle > 0) {
      --settle;
      glfwPollEvents();
    } else {
      const auto deadline = ctx->repaint_deadline();
      const auto now = Context::Clock::now();
      if (!deadline) {
        glfwWaitEvents();
      } else if (*deadline > now) {
        glfwWaitEventsTimeout(std::chrono::duration<double>(*deadline - now).count());
      } else {
        glfwPollEvents();
      }
      settle = 1;
    }
  }

  ctx->set_waker(nullptr);
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext(inner);
  ImGui::SetCurrentContext(outer);
  // Keys released while the nested frames had the input would stay down in the
  // outer context; take their state from the window instead.
  ImGuiIO& io = ImGui::GetIO();
  for (int key = GLFW_KEY_SPACE; key <= GLFW_KEY_LAST && key < IM_ARRAYSIZE(io.KeysDown); ++key)
    io.KeysDown[key] = glfwGetKey(window_, key) == GLFW_PRESS;
  io.KeyCtrl = io.KeysDown[GLFW_KEY_LEFT_CONTROL] || io.KeysDown[GLFW_KEY_RIGHT_CONTROL];
  io.KeyShift = io.KeysDown[GLFW_KEY_LEFT_SHIFT] || io.KeysDown[GLFW_KEY_RIGHT_SHIFT];
  io.KeyAlt = io.KeysDown[GLFW_KEY_LEFT_ALT] || io.KeysDown[GLFW_KEY_RIGHT_ALT];
  io.KeySuper = io.KeysDown[GLFW_KEY_LEFT_SUPER] || io.KeysDown[GLFW_KEY_RIGHT_SUPER];
  // The outer frame goes on; the next one draws promptly.
  context_->request_repaint();
}

std::vector<unsigned char> Window::read_pixels(int& width, int& height) const {
  glfwGetFramebufferSize(window_, &width, &height);
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 4);
  // The front buffer is not reliably readable after a swap; draw the last frame again and read that.
  render_last_frame();
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  // GL's origin is the bottom-left corner; PNG rows go top down.
  std::vector<unsigned char> flipped(pixels.size());
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  for (int y = 0; y < height; ++y) {
    std::copy_n(&pixels[(height - 1 - y) * row], row, &flipped[y * row]);
  }
  return flipped;
}

core::Status Window::save_screenshot(const std::filesystem::path& png) const {
  int width = 0, height = 0;
  const std::vector<unsigned char> pixels = read_pixels(width, height);
  return write_png(png, pixels.data(), width, height);
}

core::Status write_png(const std::filesystem::path& png, const unsigned char* rgba, int width, int height) {
  FILE* file = std::fopen(png.c_str(), "wb");
  if (file == nullptr) return core::fail("Cannot write " + png.string() + ".");
  png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = writer != nullptr ? png_create_info_struct(writer) : nullptr;
  if (writer == nullptr || info == nullptr || setjmp(png_jmpbuf(writer))) {
    png_destroy_write_struct(&writer, &info);
    std::fclose(file);
    return core::fail("Cannot write " + png.string() + ".");
  }
  png_init_io(writer, file);
  png_set_IHDR(writer, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(writer, info);
  for (int y = 0; y < height; ++y) {
    png_write_row(writer, const_cast<png_bytep>(rgba + static_cast<std::size_t>(y) * width * 4));
  }
  png_write_end(writer, nullptr);
  png_destroy_write_struct(&writer, &info);
  std::fclose(file);
  return {};
}

}  // namespace ui
