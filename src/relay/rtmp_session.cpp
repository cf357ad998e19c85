#include "relay/rtmp_session.hpp"

#include <cmath>
#include <limits>

namespace relay::rtmp {
namespace {

using amf0::Value;
using Props = std::vector<std::pair<std::string, Value>>;

// Chunk streams of what we send.
constexpr std::uint32_t kCommandStream = 3;
constexpr std::uint32_t kAudioStream = 4;
constexpr std::uint32_t kDataStream = 5;
constexpr std::uint32_t kVideoStream = 6;

std::optional<std::uint32_t> u32_of(const Value* v) {
  if (v == nullptr || v->type != Value::Type::number || !std::isfinite(v->number)) return std::nullopt;
  if (v->number < 0 || v->number > 4294967295.0) return std::nullopt;
  return static_cast<std::uint32_t>(v->number);
}

std::optional<float> rate_of(const Value* v) {
  if (v == nullptr || v->type != Value::Type::number || !std::isfinite(v->number)) return std::nullopt;
  if (v->number < 0 || v->number > 1.0e6) return std::nullopt;
  return static_cast<float>(v->number);
}

std::string command_name(const std::vector<Value>& values) {
  if (values.empty() || values[0].type != Value::Type::string) return {};
  return values[0].string;
}

double transaction_of(const std::vector<Value>& values) {
  if (values.size() < 2 || values[1].type != Value::Type::number || !std::isfinite(values[1].number)) return 0;
  return values[1].number;
}

// The AMF0 values of a command or data message (AMF3 forms carry AMF0 after
// one format byte).
core::Result<std::vector<Value>> values_of(const Message& m) {
  std::string_view body(m.payload);
  if ((m.type == kCommandAmf3 || m.type == kDataAmf3) && !body.empty()) body.remove_prefix(1);
  return amf0::decode(body);
}

ServerEvent finished_event() {
  ServerEvent e;
  e.kind = ServerEvent::Kind::publish_finished;
  return e;
}

}  // namespace

StreamMetadata metadata_from(const Value& o) {
  StreamMetadata m;
  if (auto s = o.string_property("encoder")) m.encoder = s;
  m.width = u32_of(o.get("width"));
  m.height = u32_of(o.get("height"));
  m.video_codec_id = u32_of(o.get("videocodecid"));
  m.frame_rate = rate_of(o.get("framerate"));
  m.video_data_rate = u32_of(o.get("videodatarate"));
  m.audio_codec_id = u32_of(o.get("audiocodecid"));
  m.audio_data_rate = u32_of(o.get("audiodatarate"));
  m.audio_sample_rate = u32_of(o.get("audiosamplerate"));
  m.audio_channels = u32_of(o.get("audiochannels"));
  if (const Value* v = o.get("stereo"); v && v->type == Value::Type::boolean) m.stereo = v->boolean;
  return m;
}

Value metadata_to(const StreamMetadata& m) {
  Props p;
  auto num = [&](const char* name, std::optional<double> v) {
    if (v) p.emplace_back(name, Value::num(*v));
  };
  auto opt = [](auto v) -> std::optional<double> { return v ? std::optional<double>(*v) : std::nullopt; };
  num("width", opt(m.width));
  num("height", opt(m.height));
  num("videocodecid", opt(m.video_codec_id));
  num("framerate", opt(m.frame_rate));
  num("videodatarate", opt(m.video_data_rate));
  num("audiocodecid", opt(m.audio_codec_id));
  num("audiodatarate", opt(m.audio_data_rate));
  num("audiosamplerate", opt(m.audio_sample_rate));
  num("audiochannels", opt(m.audio_channels));
  if (m.stereo) p.emplace_back("stereo", Value::boolean_of(*m.stereo));
  if (m.encoder) p.emplace_back("encoder", Value::str(*m.encoder));
  return Value::ecma_array(std::move(p));
}

// ---------------------------------------------------------------------------
// Server

core::Result<std::vector<Message>> SessionLink::read_messages(std::string_view bytes) {
  received_ += bytes.size();
  if (peer_window_ != 0 && received_ - acknowledged_ >= peer_window_) {
    acknowledged_ = received_;
    output_ += control_u32(writer_, kAcknowledgement, static_cast<std::uint32_t>(received_ & 0xFFFFFFFF));
  }
  std::vector<Message> messages;
  if (auto s = reader_.feed(bytes, messages); !s) return core::fail(s.error());
  return messages;
}

std::optional<core::Status> SessionLink::control_message(const Message& m) {
  switch (m.type) {
    case kWindowAckSize:
      if (m.payload.size() < 4) return core::fail("short window acknowledgement size message");
      peer_window_ = read_be32(m.payload);
      return core::Status{};
    case kUserControl:
      // A ping (event 6) is answered with its pong (event 7).
      if (m.payload.size() >= 6 && m.payload[0] == 0 && m.payload[1] == 6) {
        output_ += user_control(writer_, 7, read_be32(std::string_view(m.payload).substr(2)));
      }
      return core::Status{};
    default: return std::nullopt;
  }
}

ServerSession::ServerSession(ServerSettings settings) : settings_(std::move(settings)) {
  // The chunk size message goes out in the old size; later messages use the new one.
  output_ += control_u32(writer_, kSetChunkSize, settings_.chunk_size);
  writer_.set_chunk_size(settings_.chunk_size);
  output_ += control_u32(writer_, kWindowAckSize, settings_.window_ack_size);
  output_ += peer_bandwidth(writer_, settings_.peer_bandwidth, 2);
  send_command(0, {Value::str("onBWDone"), Value::num(0), Value::null(), Value::num(8192)});
}

void ServerSession::send_command(std::uint32_t stream_id, const std::vector<Value>& values) {
  writer_.write(kCommandStream, kCommandAmf0, stream_id, 0, amf0::encode_all(values), output_);
}

void ServerSession::on_status(std::uint32_t stream_id, std::string_view level, std::string_view code,
                              std::string_view description) {
  send_command(stream_id, {Value::str("onStatus"), Value::num(0), Value::null(),
                           Value::object({{"level", Value::str(std::string(level))},
                                          {"code", Value::str(std::string(code))},
                                          {"description", Value::str(std::string(description))}})});
}

core::Result<std::vector<ServerEvent>> ServerSession::feed(std::string_view bytes) {
  auto messages = read_messages(bytes);
  if (!messages) return std::unexpected(messages.error());
  std::vector<ServerEvent> events;
  for (Message& m : *messages) {
    if (auto s = handle(m, events); !s) return core::fail(s.error());
  }
  return events;
}

core::Status ServerSession::handle(Message& m, std::vector<ServerEvent>& events) {
  if (auto answered = control_message(m)) return *answered;
  switch (m.type) {
    case kAudio:
    case kVideo: {
      ServerEvent e;
      e.kind = m.type == kAudio ? ServerEvent::Kind::audio : ServerEvent::Kind::video;
      e.timestamp = m.timestamp;
      e.payload = std::make_shared<const std::string>(std::move(m.payload));
      events.push_back(std::move(e));
      return {};
    }
    case kDataAmf0:
    case kDataAmf3: {
      auto values = values_of(m);
      if (!values) return core::fail(values.error());
      std::size_t at = 0;
      if (command_name(*values) == "@setDataFrame") at = 1;
      if (values->size() > at && (*values)[at].type == Value::Type::string && (*values)[at].string == "onMetaData") {
        for (std::size_t i = at + 1; i < values->size(); ++i) {
          if (!(*values)[i].is_object_like()) continue;
          ServerEvent e;
          e.kind = ServerEvent::Kind::metadata;
          e.metadata = metadata_from((*values)[i]);
          events.push_back(std::move(e));
          break;
        }
      }
      return {};
    }
    case kCommandAmf0:
    case kCommandAmf3: {
      auto values = values_of(m);
      if (!values) return core::fail(values.error());
      return command(m, *values, events);
    }
    default: return {};  // acknowledgements, bandwidth, aggregates: nothing to do
  }
}

core::Status ServerSession::command(const Message& m, std::vector<Value>& values, std::vector<ServerEvent>& events) {
  const std::string name = command_name(values);
  const double txn = transaction_of(values);
  auto string_arg = [&](std::size_t i) -> std::string {
    return values.size() > i && values[i].type == Value::Type::string ? values[i].string : std::string();
  };
  if (name == "connect") {
    std::string app;
    if (values.size() > 2) app = values[2].string_property("app").value_or("");
    const std::uint64_t id = next_request_++;
    requests_[id] = {ServerEvent::Kind::connect, txn, 0, app};
    ServerEvent e;
    e.kind = ServerEvent::Kind::connect;
    e.request = id;
    e.app = std::move(app);
    events.push_back(std::move(e));
    return {};
  }
  if (name == "releaseStream" || name == "FCPublish" || name == "FCUnpublish") {
    if (txn != 0) send_command(0, {Value::str("_result"), Value::num(txn), Value::null(), Value::undefined()});
    if (name == "FCUnpublish" && publishing_stream_) {
      publishing_stream_.reset();
      events.push_back(finished_event());
    }
    return {};
  }
  if (name == "createStream") {
    if (!connected_) return core::fail("createStream before connect");
    if (next_stream_id_ > 64) return core::fail("too many streams");
    send_command(0, {Value::str("_result"), Value::num(txn), Value::null(), Value::num(next_stream_id_++)});
    return {};
  }
  if (name == "publish") {
    if (!connected_) return core::fail("publish before connect");
    const std::uint64_t id = next_request_++;
    requests_[id] = {ServerEvent::Kind::publish, txn, m.stream_id, app_};
    ServerEvent e;
    e.kind = ServerEvent::Kind::publish;
    e.request = id;
    e.app = app_;
    e.stream_key = string_arg(3);
    e.mode = values.size() > 4 && values[4].type == Value::Type::string ? values[4].string : "live";
    events.push_back(std::move(e));
    return {};
  }
  if (name == "play") {
    const std::uint64_t id = next_request_++;
    requests_[id] = {ServerEvent::Kind::play, txn, m.stream_id, app_};
    ServerEvent e;
    e.kind = ServerEvent::Kind::play;
    e.request = id;
    events.push_back(std::move(e));
    return {};
  }
  if (name == "deleteStream" || name == "closeStream") {
    if (publishing_stream_) {
      publishing_stream_.reset();
      events.push_back(finished_event());
    }
    return {};
  }
  return {};  // other commands: not for a publish-only ingest
}

void ServerSession::accept(std::uint64_t request) {
  auto it = requests_.find(request);
  if (it == requests_.end()) return;
  const Request r = it->second;
  requests_.erase(it);
  switch (r.kind) {
    case ServerEvent::Kind::connect:
      connected_ = true;
      app_ = r.app;
      send_command(0, {Value::str("_result"), Value::num(r.transaction),
                       Value::object({{"fmsVer", Value::str(settings_.server_version)},
                                      {"capabilities", Value::num(31)}}),
                       Value::object({{"level", Value::str("status")},
                                      {"code", Value::str("NetConnection.Connect.Success")},
                                      {"description", Value::str("Connection succeeded.")},
                                      {"objectEncoding", Value::num(0)}})});
      return;
    case ServerEvent::Kind::publish:
      publishing_stream_ = r.stream_id;
      output_ += user_control(writer_, 0, r.stream_id);  // stream begin
      on_status(r.stream_id, "status", "NetStream.Publish.Start", "Start publishing");
      return;
    default: return;
  }
}

void ServerSession::reject(std::uint64_t request, std::string_view code, std::string_view description) {
  auto it = requests_.find(request);
  if (it == requests_.end()) return;
  const Request r = it->second;
  requests_.erase(it);
  if (r.kind == ServerEvent::Kind::connect) {
    send_command(0, {Value::str("_error"), Value::num(r.transaction), Value::null(),
                     Value::object({{"level", Value::str("error")},
                                    {"code", Value::str(std::string(code))},
                                    {"description", Value::str(std::string(description))}})});
    return;
  }
  on_status(r.stream_id, "error", code, description);
}

// ---------------------------------------------------------------------------
// Client

ClientSession::ClientSession(ClientSettings settings) : settings_(std::move(settings)) {
  output_.reserve(262144);
  output_ += control_u32(writer_, kSetChunkSize, settings_.chunk_size);
  writer_.set_chunk_size(settings_.chunk_size);
  output_ += control_u32(writer_, kWindowAckSize, settings_.window_ack_size);
}

std::uint32_t ClientSession::now_ms() const {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
  return elapsed < 0 ? 0 : static_cast<std::uint32_t>(elapsed);
}

void ClientSession::send_command(std::uint32_t csid, std::uint32_t stream_id, std::uint32_t timestamp,
                                 const std::vector<Value>& values) {
  writer_.write(csid, kCommandAmf0, stream_id, timestamp, amf0::encode_all(values), output_);
}

void ClientSession::connect(std::string_view app) {
  send_command(kCommandStream, 0, 0,
               {Value::str("connect"), Value::num(1),
                Value::object({{"app", Value::str(std::string(app))},
                               {"type", Value::str("nonprivate")},
                               {"flashVer", Value::str(settings_.flash_version)},
                               {"tcUrl", Value::str(settings_.tc_url)},
                               {"objectEncoding", Value::num(0)}})});
}

core::Status ClientSession::publish(std::string_view stream_name) {
  stream_name_ = std::string(stream_name);
  send_command(kCommandStream, 0, 0, {Value::str("releaseStream"), Value::num(next_txn_++), Value::null(),
                                      Value::str(stream_name_)});
  send_command(kCommandStream, 0, 0, {Value::str("FCPublish"), Value::num(next_txn_++), Value::null(),
                                      Value::str(stream_name_)});
  create_txn_ = next_txn_++;
  send_command(kCommandStream, 0, 0, {Value::str("createStream"), Value::num(create_txn_), Value::null()});
  return {};
}

core::Result<std::vector<ClientEvent>> ClientSession::feed(std::string_view bytes) {
  auto messages = read_messages(bytes);
  if (!messages) return std::unexpected(messages.error());
  std::vector<ClientEvent> events;
  for (Message& m : *messages) {
    if (auto s = handle(m, events); !s) return core::fail(s.error());
  }
  return events;
}

core::Status ClientSession::handle(Message& m, std::vector<ClientEvent>& events) {
  if (auto answered = control_message(m)) return *answered;
  switch (m.type) {
    case kCommandAmf0:
    case kCommandAmf3: break;
    default: return {};
  }
  auto decoded = values_of(m);
  if (!decoded) return core::fail(decoded.error());
  std::vector<Value>& values = *decoded;
  const std::string name = command_name(values);
  const double txn = transaction_of(values);
  auto rest = [&] { return std::vector<Value>(values.size() > 2 ? values.begin() + 2 : values.end(), values.end()); };
  if (name == "_result" && txn == 1) {
    events.push_back({ClientEvent::Kind::connection_accepted, {}, {}});
    return {};
  }
  if (name == "_error" && txn == 1) {
    std::string description;
    for (const Value& v : values)
      if (auto d = v.string_property("description")) description = *d;
    events.push_back({ClientEvent::Kind::connection_rejected, description, {}});
    return {};
  }
  if (name == "_result" && txn == create_txn_ && create_txn_ != 0 && !stream_id_) {
    std::optional<std::uint32_t> id;
    if (values.size() > 3) id = u32_of(&values[3]);
    if (!id || *id == 0) return core::fail("the server gave no stream id");
    stream_id_ = id;
    // The publish command travels on its own chunk stream, on the new message stream.
    send_command(8, *stream_id_, 0,
                 {Value::str("publish"), Value::num(next_txn_++), Value::null(), Value::str(stream_name_),
                  Value::str("live")});
    return {};
  }
  if (name == "onStatus") {
    std::optional<std::string> code;
    for (const Value& v : values)
      if (auto c = v.string_property("code")) code = c;
    if (code && *code == "NetStream.Publish.Start") {
      publishing_ = true;
      events.push_back({ClientEvent::Kind::publish_accepted, {}, {}});
      return {};
    }
    if (code) {
      events.push_back({ClientEvent::Kind::unhandled_status, *code, {}});
      return {};
    }
  }
  if (name == "onBWDone" || name == "onFCPublish" || name == "onFCUnpublish" || name == "_checkbw") return {};
  if (name == "_result" && txn != 0) return {};  // releaseStream, FCPublish
  events.push_back({ClientEvent::Kind::unhandled_reply, name, rest()});
  return {};
}

core::Status ClientSession::send_video(const std::string& payload, std::uint32_t timestamp) {
  if (!publishing_ || !stream_id_) return core::fail("the RTMP connection is not publishing");
  writer_.write(kVideoStream, kVideo, *stream_id_, timestamp, payload, output_);
  return {};
}

core::Status ClientSession::send_audio(const std::string& payload, std::uint32_t timestamp) {
  if (!publishing_ || !stream_id_) return core::fail("the RTMP connection is not publishing");
  writer_.write(kAudioStream, kAudio, *stream_id_, timestamp, payload, output_);
  return {};
}

core::Status ClientSession::send_metadata(const StreamMetadata& metadata) {
  if (!publishing_ || !stream_id_) return core::fail("the RTMP connection is not publishing");
  const std::string body =
      amf0::encode_all({Value::str("@setDataFrame"), Value::str("onMetaData"), metadata_to(metadata)});
  writer_.write(kDataStream, kDataAmf0, *stream_id_, 0, body, output_);
  return {};
}

void ClientSession::stop_publishing() {
  if (!publishing_ || !stream_id_) return;
  send_command(kCommandStream, *stream_id_, now_ms(),
               {Value::str("deleteStream"), Value::num(0), Value::null(), Value::num(*stream_id_)});
  publishing_ = false;
}

}  // namespace relay::rtmp
