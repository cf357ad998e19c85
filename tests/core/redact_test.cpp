#include "core/redact.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using core::redact::RedactSet;
using core::redact::redact_text;

RedactSet with_secrets(std::initializer_list<const char*> secrets) {
  RedactSet set;
  for (const char* s : secrets) set.add(s);
  return set;
}

TEST(RedactSet, KeepsLongEnoughDistinctSecretsLongestFirst) {
  RedactSet set;
  for (const char* s : {"abc", "  xyz \t", "\u00e9\u00e9\u00e9", "abcd", " abcd ", "hunter2", "hunter2pass",
                        "\u00e9\u00e9\u00e9\u00e9", "abcd"})
    set.add(s);
  EXPECT_EQ(set.secrets, (std::vector<std::string>{"hunter2pass", "\u00e9\u00e9\u00e9\u00e9", "hunter2", "abcd"}));
}

TEST(RedactSet, ProfileNeedsAnAbsoluteFolderOfFourBytes) {
  struct Case {
    const char* folder;
    std::optional<std::string> profile;
  };
  const Case cases[] = {
      {"/home/ana/", "/home/ana"},
      {"/home/ana\\//", "/home/ana"},
      {"/abc", "/abc"},
      {"/ab/", std::nullopt},
      {"home/ana", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    RedactSet set;
    set.set_profile(c.folder);
    EXPECT_EQ(set.profile, c.profile) << c.folder;
  }
}

TEST(RedactText, AppliesEveryPass) {
  RedactSet profile_set;
  profile_set.profile = "C:\\Users\\Ana";
  const RedactSet none;
  const RedactSet nested = with_secrets({"hunter2", "hunter2pass"});
  const std::string stream_key = "live_123456789_AbCdEfGhIjKlMn";  // 30 characters

  struct Case {
    const RedactSet* set;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      // Known secrets, longest first, every occurrence.
      {&nested, "pw hunter2pass!", "pw [redacted]!"},
      {&nested, "hunter2, hunter2pass, hunter2", "[redacted], [redacted], [redacted]"},
      {&nested, "HUNTER2 stays", "HUNTER2 stays"},
      // Profile folder, ignoring ASCII case.
      {&profile_set, "c:\\users\\ana\\Videos\\x.mkv", "~\\Videos\\x.mkv"},
      {&profile_set, "C:\\USERS\\ANA\\a; C:\\Users\\Ana\\b", "~\\a; ~\\b"},
      {&none, "c:\\users\\ana\\Videos\\x.mkv", "c:\\users\\ana\\Videos\\x.mkv"},
      // Authorization headers.
      {&none, "Authorization: Bearer abc.DEF.123", "Authorization: Bearer [redacted]"},
      {&none, "Authorization: Bearer  abc", "Authorization: Bearer  abc"},
      {&none, "Bearer ", "Bearer "},
      {&none, "bearer abc.def", "bearer abc.def"},
      {&none, "OAuth a+b/c=~_-.9 next", "OAuth [redacted] next"},
      {&none, "X-Kivo-Token: s3cr3t\r\n", "X-Kivo-Token: [redacted]\r\n"},
      {&none, "Bearer a,Bearer b", "Bearer [redacted],Bearer [redacted]"},
      // Query parameters.
      {&none, "GET https://api.example.test/v1?client_id=abc123&access_token=zz.9#top",
       "GET https://api.example.test/v1?client_id=abc123&access_token=[redacted]#top"},
      {&none, "token=abc", "token=abc"},
      {&none, "see token=abc", "see token=abc"},
      {&none, "/x;token=abc", "/x;token=abc"},
      {&none, "?TOKEN=abc", "?TOKEN=[redacted]"},
      {&none, "?token=&next", "?token=&next"},
      {&none, "?token=a b", "?token=[redacted] b"},
      {&none, "?sig=ab\"c", "?sig=[redacted]\"c"},
      {&none, "?sig=ab'c", "?sig=[redacted]'c"},
      {&none, "?code=ab\tc", "?code=[redacted]\tc"},
      {&none, "?code=ab\u00a0c", "?code=[redacted]\u00a0c"},
      {&none, "?code=ab\u3000c", "?code=[redacted]\u3000c"},
      {&none, "?code=\u00e9t\u00e9", "?code=[redacted]"},
      {&none, "?x=1&key=v=w&y=2", "?x=1&key=[redacted]&y=2"},
      {&none, "?foo=bar?code=xyz", "?foo=bar?code=[redacted]"},
      {&none, "&client_secret=a&refresh_token=b&password=c&signature=d&auth=e&secret=f",
       "&client_secret=[redacted]&refresh_token=[redacted]&password=[redacted]&signature=[redacted]"
       "&auth=[redacted]&secret=[redacted]"},
      {&none, "?notatoken=x&tokens=y&=z", "?notatoken=x&tokens=y&=z"},
      // Words that look like keys.
      {&none, "key: " + stream_key + ".", "key: live_[redacted]."},
      {&none, "live_1234567 live_12345678", "live_1234567 live_[redacted]"},
      {&none, "live_aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "live_[redacted]"},  // no hex or digit rule needed
      {&none, "id 123e4567-e89b-12d3-a456-426614174000 ok", "id [redacted] ok"},
      {&none, "abcdefghijklmnopqrstuvwx", "abcdefghijklmnopqrstuvwx"},
      {&none, "abcdefghijklmnopqrstuvw1", "[redacted]"},
      {&none, "zzzzzzzzzzzzzzzzzzzzzz1", "zzzzzzzzzzzzzzzzzzzzzz1"},  // 23 characters
      {&none, "abc_def_ghi_jkl_mno_pq1_", "[redacted]"},
      {&none, "0123456789abcde", "0123456789abcde"},
      {&none, "0123456789abcdef", "[redacted]"},
      {&none, "0123-4567-89AB-CDE", "0123-4567-89AB-CDE"},  // 15 digits once the dashes go
      {&none, "0123_4567_89ab_cdef", "0123_4567_89ab_cdef"},
      {&none, "abc123d\u00e9fghijklmnopqrstuvw456", "abc123d\u00e9fghijklmnopqrstuvw456"},
      {&none, "Plain prose, with Gr\u00f6\u00dfen\u00e4nderungen and 12:30 times.",
       "Plain prose, with Gr\u00f6\u00dfen\u00e4nderungen and 12:30 times."},
      {&none, "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_text(*c.set, c.text), c.expected) << c.text;
}

TEST(RedactText, PassesWorkTogetherOnASupportReport) {
  RedactSet set;
  set.add("obs-password-1");
  set.profile = "/home/ana";
  const std::string report =
      "settings: /HOME/ana/.config/kivo-tools/obs.json\n"
      "password: obs-password-1\n"
      "request: POST https://id.example.test/oauth2/token?grant_type=refresh_token&refresh_token=r1r2r3\n"
      "header: Authorization: OAuth 0123456789abcdef0123\n"
      "stream key live_987654321_ZyXwVuTsRqPoNm in use\n";
  const std::string expected =
      "settings: ~/.config/kivo-tools/obs.json\n"
      "password: [redacted]\n"
      "request: POST https://id.example.test/oauth2/token?grant_type=refresh_token&refresh_token=[redacted]\n"
      "header: Authorization: OAuth [redacted]\n"
      "stream key live_[redacted] in use\n";
  EXPECT_EQ(redact_text(set, report), expected);
}

}  // namespace
