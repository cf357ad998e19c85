#include "relay/rtmp_session.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "relay/amf0.hpp"
#include "relay/rtmp_wire.hpp"

namespace relay::rtmp {
namespace {

using amf0::Value;

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A server and a client session joined in memory, after the handshake.
struct Pair {
  ServerSession server;
  ClientSession client{ClientSettings{.tc_url = "rtmp://127.0.0.1/live"}};
  std::vector<ServerEvent> server_events;
  std::vector<ClientEvent> client_events;

  void pump() {
    for (int i = 0; i < 10; ++i) {
      const std::string to_server = client.take_output();
      const std::string to_client = server.take_output();
      if (to_server.empty() && to_client.empty()) return;
      if (!to_server.empty()) {
        auto e = server.feed(to_server);
        ASSERT_TRUE(e) << e.error();
        for (auto& x : *e) handle(x);
      }
      if (!to_client.empty()) {
        auto e = client.feed(to_client);
        ASSERT_TRUE(e) << e.error();
        for (auto& x : *e) client_events.push_back(x);
      }
    }
  }
  // Accepts connect and publish requests, like a permissive ingest.
  void handle(ServerEvent e) {
    if (e.kind == ServerEvent::Kind::connect || e.kind == ServerEvent::Kind::publish) server.accept(e.request);
    server_events.push_back(std::move(e));
  }
};

TEST(RelayRtmp, HandshakesOfBothSidesMeet) {
  Handshake server(Handshake::Side::server);
  Handshake client(Handshake::Side::client);
  std::string c0c1 = client.opening();
  ASSERT_EQ(c0c1.size(), 1537u);
  std::string s_out;
  // Bytes arrive in small pieces.
  Handshake::State state = Handshake::State::in_progress;
  for (std::size_t i = 0; i < c0c1.size(); i += 100) {
    auto s = server.feed(std::string_view(c0c1).substr(i, 100), s_out);
    ASSERT_TRUE(s);
    state = *s;
  }
  EXPECT_EQ(state, Handshake::State::in_progress);
  ASSERT_EQ(s_out.size(), 1 + 2 * kHandshakeSize);
  EXPECT_EQ(s_out[5], 0) << "a zero version: clients accept S1 without a digest";
  EXPECT_EQ(s_out.substr(1 + kHandshakeSize), c0c1.substr(1)) << "S2 echoes C1";
  std::string c2;
  auto cs = client.feed(s_out + "tail", c2);
  ASSERT_TRUE(cs);
  EXPECT_EQ(*cs, Handshake::State::done);
  EXPECT_EQ(client.rest(), "tail");
  std::string none;
  auto ss = server.feed(c2 + "after", none);
  ASSERT_TRUE(ss);
  EXPECT_EQ(*ss, Handshake::State::done);
  EXPECT_EQ(server.rest(), "after");

  Handshake wrong(Handshake::Side::server);
  auto bad = wrong.feed("GET / HTTP/1.1\r\n", none);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "unsupported RTMP version 71");
}

TEST(RelayRtmp, PublisherAndServerSessionsAgree) {
  Pair p;
  p.client.connect("live");
  p.pump();
  ASSERT_FALSE(p.server_events.empty());
  EXPECT_EQ(p.server_events[0].kind, ServerEvent::Kind::connect);
  EXPECT_EQ(p.server_events[0].app, "live");
  ASSERT_EQ(p.client_events.size(), 1u);
  EXPECT_EQ(p.client_events[0].kind, ClientEvent::Kind::connection_accepted);
  ASSERT_TRUE(p.client.publish("the-key"));
  p.pump();
  ASSERT_TRUE(p.client.is_publishing());
  const auto publish = std::find_if(p.server_events.begin(), p.server_events.end(),
                                    [](const ServerEvent& e) { return e.kind == ServerEvent::Kind::publish; });
  ASSERT_NE(publish, p.server_events.end());
  EXPECT_EQ(publish->stream_key, "the-key");
  EXPECT_EQ(publish->mode, "live");

  // Media of every size crosses whole, chunked at 4096 bytes.
  p.server_events.clear();
  StreamMetadata meta;
  meta.width = 1280;
  meta.frame_rate = 29.97f;
  meta.encoder = "obs";
  ASSERT_TRUE(p.client.send_metadata(meta));
  const std::string big(100000, 'v');
  ASSERT_TRUE(p.client.send_video(std::string("\x17\x01", 2) + big, 0x01020304));
  ASSERT_TRUE(p.client.send_audio(std::string("\xAF\x01", 2), 0xFFFFFFFF));
  p.pump();
  ASSERT_EQ(p.server_events.size(), 3u);
  EXPECT_EQ(p.server_events[0].kind, ServerEvent::Kind::metadata);
  EXPECT_EQ(p.server_events[0].metadata.width, 1280u);
  EXPECT_EQ(p.server_events[0].metadata.encoder, "obs");
  EXPECT_EQ(p.server_events[1].kind, ServerEvent::Kind::video);
  EXPECT_EQ(p.server_events[1].payload->size(), big.size() + 2);
  EXPECT_EQ(p.server_events[1].timestamp, 0x01020304u);
  EXPECT_EQ(p.server_events[2].timestamp, 0xFFFFFFFFu) << "extended timestamps";

  p.client.stop_publishing();
  p.pump();
  ASSERT_FALSE(p.server_events.empty());
  EXPECT_EQ(p.server_events.back().kind, ServerEvent::Kind::publish_finished);
}

TEST(RelayRtmp, RefusalsReachTheClientAsStatusCodes) {
  ServerSession server;
  ClientSession client(ClientSettings{.tc_url = "rtmp://h/live"});
  client.connect("live");
  auto e = server.feed(client.take_output());
  ASSERT_TRUE(e);
  server.accept(e->at(0).request);
  ASSERT_TRUE(client.feed(server.take_output()));
  ASSERT_TRUE(client.publish("bad"));
  e = server.feed(client.take_output());
  ASSERT_TRUE(e);
  auto c = client.feed(server.take_output());  // the createStream reply makes the client publish
  ASSERT_TRUE(c);
  e = server.feed(client.take_output());
  ASSERT_TRUE(e);
  ASSERT_EQ(e->size(), 1u);
  server.reject(e->at(0).request, "NetStream.Publish.BadName", "Invalid stream key");
  c = client.feed(server.take_output());
  ASSERT_TRUE(c);
  ASSERT_EQ(c->size(), 1u);
  EXPECT_EQ(c->at(0).kind, ClientEvent::Kind::unhandled_status);
  EXPECT_EQ(c->at(0).text, "NetStream.Publish.BadName");
  EXPECT_FALSE(client.is_publishing());
  EXPECT_FALSE(client.send_video("x", 0));
}

TEST(RelayRtmp, MetadataNumbersAreCheckedBeforeUse) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Value meta = Value::ecma_array({{"width", Value::num(nan)},
                                        {"height", Value::num(1e300)},
                                        {"framerate", Value::num(-5)},
                                        {"videodatarate", Value::num(std::numeric_limits<double>::infinity())},
                                        {"audiosamplerate", Value::num(48000)},
                                        {"videocodecid", Value::str("avc1")},
                                        {"stereo", Value::boolean_of(true)}});
  const StreamMetadata m = metadata_from(meta);
  EXPECT_FALSE(m.width);
  EXPECT_FALSE(m.height);
  EXPECT_FALSE(m.frame_rate);
  EXPECT_FALSE(m.video_data_rate);
  EXPECT_FALSE(m.video_codec_id);
  EXPECT_EQ(m.audio_sample_rate, 48000u);
  EXPECT_EQ(m.stereo, true);
}

TEST(RelayRtmp, Amf0RoundTripsAndRefusesWhatRunsPastTheMessage) {
  const std::vector<Value> values = {Value::str("connect"), Value::num(1),
                                     Value::object({{"app", Value::str("live")}, {"n", Value::null()}}),
                                     Value::boolean_of(true), Value::undefined(), Value::str(std::string(70000, 'x'))};
  auto back = amf0::decode(amf0::encode_all(values));
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->size(), values.size());
  EXPECT_EQ((*back)[2].string_property("app"), "live");
  EXPECT_EQ((*back)[5].string.size(), 70000u);

  const std::string cases[] = {
      std::string("\x02\x00\x10" "abc", 6),           // string longer than the message
      std::string("\x0C\xFF\xFF\xFF\xFF" "x", 6),     // long string claiming 4 GiB
      std::string("\x0A\x7F\xFF\xFF\xFF\x05", 6),     // strict array claiming 2^31 values
      std::string("\x03\x00\x01" "a\x00", 5),         // object without its end
      std::string("\x00\x01\x02", 3),                 // short number
      std::string("\x11\x00", 2),                     // AMF3 switch
  };
  for (const std::string& bytes : cases) EXPECT_FALSE(amf0::decode(bytes)) << testing::PrintToString(bytes);

  std::string deep;
  for (int i = 0; i < 40; ++i) deep += std::string("\x03\x00\x01" "a", 4);
  deep += '\x05';
  auto too_deep = amf0::decode(deep);
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error(), "AMF0 values nested too deeply");
}

TEST(RelayRtmp, ChunkReaderRefusesHostileStreams) {
  ChunkWriter w;
  std::string chunk_size_zero;
  w.write(2, kSetChunkSize, 0, 0, be32(0), chunk_size_zero);
  std::string chunk_size_huge;
  w.write(2, kSetChunkSize, 0, 0, be32(0x80000000u), chunk_size_huge);
  std::string many_streams;
  for (std::uint32_t cs = 3; cs < 3 + 65; ++cs) {
    w.write(cs, kVideo, 1, 0, "0123456789", many_streams);
  }
  const std::pair<std::string, std::string> cases[] = {
      {chunk_size_zero, "invalid chunk size 0"},
      {chunk_size_huge, "invalid chunk size 2147483648"},
      {std::string("\xC3", 1), "a chunk continues a stream that has no header"},
      {std::string("\x43\x00\x00\x00\x00\x00\x05\x09", 8), "a chunk continues a stream that has no header"},
      {many_streams, "too many chunk streams"},
  };
  for (const auto& [bytes, message] : cases) {
    ChunkReader r;
    std::vector<Message> out;
    auto s = r.feed(bytes, out);
    ASSERT_FALSE(s) << message;
    EXPECT_EQ(s.error(), message);
  }
}

TEST(RelayRtmp, DeclaredLengthsAreNotAllocatedAhead) {
  // A 16 MiB message declared, 10 bytes sent: the reader holds what came.
  ChunkReader r;
  std::vector<Message> out;
  const std::string header("\x03\x00\x00\x00\xFF\xFF\xFF\x09\x01\x00\x00\x00", 12);
  ASSERT_TRUE(r.feed(header + "0123456789", out));
  EXPECT_TRUE(out.empty());
  // The same through a session: the ingest's pre-publish cap bounds it.
  ServerSession s;
  auto e = s.feed(header + std::string(100, 'x'));
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->empty());
}

TEST(RelayRtmp, ParsersSurviveRandomBytes) {
  // Bounded fuzzing of every parser that reads the network; run under the
  // sanitizers, any out-of-bounds read or leak fails here.
  std::mt19937 rng(17);
  ClientSession seed_client(ClientSettings{.tc_url = "rtmp://h/live"});
  seed_client.connect("live");
  const std::string valid = seed_client.take_output();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int rounds = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string bytes = valid;
    const int flips = 1 + static_cast<int>(rng() % 16);
    for (int i = 0; i < flips; ++i) bytes[rng() % bytes.size()] = static_cast<char>(rng());
    if (rng() % 4 == 0) bytes.resize(rng() % bytes.size());
    if (rng() % 4 == 0) {
      std::string noise(rng() % 300, '\0');
      for (char& c : noise) c = static_cast<char>(rng());
      bytes += noise;
    }
    ServerSession server;
    (void)server.feed(bytes);
    ClientSession client(ClientSettings{.tc_url = "rtmp://h/live"});
    (void)client.feed(bytes);
    (void)amf0::decode(bytes);
    Handshake hs(Handshake::Side::server);
    std::string out;
    (void)hs.feed(std::string(1, '\x03') + bytes, out);
    ++rounds;
  }
  EXPECT_GT(rounds, 100);
}

}  // namespace
}  // namespace relay::rtmp
