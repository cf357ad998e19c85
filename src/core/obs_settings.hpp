// OBS connection settings and the process-wide "Use OBS" flag.
#pragma once

namespace core::obs_settings {

// The process-wide mirror of the stored "enabled" value, read without locking
// from any thread so tools can hide or refuse OBS work cheaply every frame.
bool obs_in_use();
void set_obs_in_use(bool in_use);

}  // namespace core::obs_settings
