#include "ui/context.hpp"

#include "ui/file_dialogs.hpp"

#include <algorithm>

#include <imgui_internal.h>

namespace ui {
namespace {

constexpr Id kFixedSeed = 0x4B49564F;  // keeps fixed ids apart from stack-derived ones

}  // namespace

Id make_id(std::string_view salt) { return ImGui::GetID(salt.data(), salt.data() + salt.size()); }

Id make_id(std::string_view salt, std::string_view second) {
  ImGui::PushID(salt.data(), salt.data() + salt.size());
  const Id id = ImGui::GetID(second.data(), second.data() + second.size());
  ImGui::PopID();
  return id;
}

Id fixed_id(std::string_view salt) { return ImHashStr(salt.data(), salt.size(), kFixedSeed); }

std::shared_ptr<Context> Context::create(ImGuiContext* imgui) {
  return std::shared_ptr<Context>(new Context(imgui != nullptr ? imgui : ImGui::GetCurrentContext()));
}

Context::Context(ImGuiContext* imgui) : imgui_(imgui), dialogs_(std::make_shared<widgets::Dialogs>()) {}

void Context::request_repaint() {
  std::function<void()> waker;
  {
    std::lock_guard lock(repaint_mutex_);
    repaint_deadline_ = Clock::now();
    waker = waker_;
  }
  if (waker) waker();
}

void Context::request_repaint_after(double seconds) {
  const auto when = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::function<void()> waker;
  {
    std::lock_guard lock(repaint_mutex_);
    // A deadline at or after the pending one changes nothing: widgets that ask
    // every frame must not keep the window awake.
    if (repaint_deadline_ && *repaint_deadline_ <= when) return;
    repaint_deadline_ = when;
    waker = waker_;
  }
  if (waker) waker();
}

std::optional<Context::Clock::time_point> Context::repaint_deadline() const {
  std::lock_guard lock(repaint_mutex_);
  return repaint_deadline_;
}

void Context::set_waker(std::function<void()> waker) {
  std::lock_guard lock(repaint_mutex_);
  waker_ = std::move(waker);
}

void Context::copy_text(const std::string& text) {
  last_copied_ = text;
  ImGui::SetClipboardText(text.c_str());
}

void Context::begin_frame() {
  ++frame_number_;
  consumed_keys_.clear();
  frame_drops_ = std::move(pending_drops_);
  pending_drops_.clear();
  std::lock_guard lock(repaint_mutex_);
  // Requests due now are served by this frame; later ones stay.
  if (repaint_deadline_ && *repaint_deadline_ <= Clock::now()) repaint_deadline_.reset();
}

double Context::input_time() const { return imgui_ != nullptr ? imgui_->Time : 0.0; }

bool Context::is_key_consumed(int key) const {
  return std::find(consumed_keys_.begin(), consumed_keys_.end(), key) != consumed_keys_.end();
}

void Context::consume_key(int key) {
  if (!is_key_consumed(key)) consumed_keys_.push_back(key);
}

void Context::set_dark(bool dark) {
  dark_ = dark;
  apply_theme(ImGui::GetStyle(), dark);
  apply_spacing();
}

void Context::set_display(float scale, bool comfortable) {
  const Display wanted{scale, comfortable};
  if (display_ == wanted) return;
  display_ = wanted;
  ImGuiIO& io = ImGui::GetIO();
  if (io.FontGlobalScale != scale) io.FontGlobalScale = scale;
  apply_spacing();
}

void Context::apply_spacing() {
  if (!display_) return;
  ImGuiStyle& style = ImGui::GetStyle();
  style.ItemSpacing.y = display_->comfortable ? 8.0f : 4.0f;
  style.FramePadding.y = display_->comfortable ? 5.0f : 2.0f;
}

}  // namespace ui
