// The page's address read as bubblefish-virtual's options are: what each
// query asks for, and the reasons for the ones it refuses.
#include <gtest/gtest.h>

#include <string>

#include "platform/web/web_query.h"

namespace bf {
namespace {

// Giving seconds, size, fps or args makes the page deterministic; speed and trace leave it
// interactive. An empty args is kept as empty and does not fall back to "/S". Empty parts between
// or after ampersands are skipped. In args, + becomes a blank and %2F a slash, while the malformed
// %zz and %4 stay as they are written.
TEST(WebQuery, GoodQueriesAskForTheirPage) {
  const struct {
    const char* query;
    const char* json;
  } cases[] = {
      {"",
       R"({"deterministic":false,"width":640,"height":480,"seconds":12,"fps":20,"speed":20,"trace":false,"args":"/S"})"},
      {"?",
       R"({"deterministic":false,"width":640,"height":480,"seconds":12,"fps":20,"speed":20,"trace":false,"args":"/S"})"},
      {"?speed=25",
       R"({"deterministic":false,"width":640,"height":480,"seconds":12,"fps":20,"speed":25,"trace":false,"args":"/S"})"},
      {"?speed=0&trace=1",
       R"({"deterministic":false,"width":640,"height":480,"seconds":12,"fps":20,"speed":0,"trace":true,"args":"/S"})"},
      {"seconds=3.5&size=333x177&fps=50",
       R"({"deterministic":true,"width":333,"height":177,"seconds":3.5,"fps":50,"speed":20,"trace":false,"args":"/S"})"},
      {"?args=&size=320x240",
       R"({"deterministic":true,"width":320,"height":240,"seconds":12,"fps":20,"speed":20,"trace":false,"args":""})"},
      {"seconds=.25&&args=%2Fs+%22x%22%zz%4",
       R"({"deterministic":true,"width":640,"height":480,"seconds":0.25,"fps":20,"speed":20,"trace":false,"args":"/s \"x\"%zz%4"})"},
      {"size=32767x1&seconds=3600&fps=100000&",
       R"({"deterministic":true,"width":32767,"height":1,"seconds":3600,"fps":100000,"speed":20,"trace":false,"args":"/S"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    WebQuery q;
    const auto problem = ReadWebQuery(c.query, &q);
    ASSERT_FALSE(problem) << *problem;
    // Comparing the JSON text checks the defaults, the order of the members and the way numbers
    // are written, such as .25 coming out as 0.25.
    EXPECT_EQ(WebQueryJson(q), c.json);
  }
}

// The reason quotes the value after decoding, so %2B640x480 is reported as +640x480. Numbers are
// read strictly: a sign, a leading blank, an exponent, hex and inf are refused, though strtod
// would take them. The limits themselves are accepted in the test above, and 32768 and 3600.5 lie
// just past them.
TEST(WebQuery, MistakesAreRefusedWithTheOptionsWords) {
  const struct {
    const char* query;
    const char* reason;
  } cases[] = {
      {"size=0x0", "size: '0x0' is not WIDTHxHEIGHT with each from 1 to 32767"},
      {"size=32768x1", "size: '32768x1' is not WIDTHxHEIGHT with each from 1 to 32767"},
      {"size=640x", "size: '640x' is not WIDTHxHEIGHT with each from 1 to 32767"},
      {"size=%2B640x480", "size: '+640x480' is not WIDTHxHEIGHT with each from 1 to 32767"},
      {"fps=2.5", "fps: '2.5' is not a whole number from 1 to 100000"},
      {"fps=0", "fps: '0' is not a whole number from 1 to 100000"},
      {"seconds=1e1", "seconds: '1e1' is not a number of seconds from 0 to 3600"},
      {"seconds=0x10", "seconds: '0x10' is not a number of seconds from 0 to 3600"},
      {"seconds=-1", "seconds: '-1' is not a number of seconds from 0 to 3600"},
      {"seconds=", "seconds: '' is not a number of seconds from 0 to 3600"},
      {"seconds=inf", "seconds: 'inf' is not a number of seconds from 0 to 3600"},
      {"seconds=3600.5", "seconds: '3600.5' is not a number of seconds from 0 to 3600"},
      {"seconds=%201", "seconds: ' 1' is not a number of seconds from 0 to 3600"},
      {"speed=abc", "speed: 'abc' is not a whole number from 0 to 100000"},
      {"seconds=1&seconds=2", "'seconds' is given twice; each may be given once"},
      {"trace=yes", "trace: 'yes' is not 0 or 1"},
      {"colour=blue", "'colour' is not one of seconds, size, fps, args, speed and trace"},
      {"speed=5&seconds=1",
       "speed is the interactive page's, and seconds, size, fps and args the deterministic "
       "page's: give one or the other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    WebQuery q;
    const auto problem = ReadWebQuery(c.query, &q);
    // Must be fatal, since the next line dereferences the reason.
    ASSERT_TRUE(problem);
    EXPECT_EQ(*problem, c.reason);
  }
}

TEST(WebQuery, JsonStringsEscapeWhatJsonMust) {
  EXPECT_EQ(JsonString("a\"b\\c\n\x01\x7f\xc3\xa9"),
            "\"a\\\"b\\\\c\\u000a\\u0001\\u007f\xc3\xa9\"");
}

}  // namespace
}  // namespace bf
