// pc_copy_without on each road the host processor has, against the rule:
// every byte but the dropped one, up to the stop byte, the end of the
// bytes or the end of the room, and not a byte stored past the room.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/emu/bench.h"
#include "platform/pc.h"

namespace {

struct outcome {
  uint16_t passed, kept;
  std::vector<uint8_t> stored;
};

// The rule, a byte at a time.
outcome by_the_rule(const std::vector<uint8_t>& in, uint16_t room, uint8_t dropped, uint8_t stop) {
  outcome o{0, 0, {}};
  while (o.passed < in.size() && o.kept < room && in[o.passed] != stop) {
    if (in[o.passed] != dropped) o.stored.push_back(in[o.passed]);
    o.kept = uint16_t(o.stored.size());
    ++o.passed;
  }
  return o;
}

enum : size_t { guard = 80 };  // bytes past the room that must stay as they were

outcome by_the_road(const std::vector<uint8_t>& in, uint16_t room, uint8_t dropped, uint8_t stop) {
  std::vector<uint8_t> out(room + guard, 0xEE);
  outcome o{0, 0, {}};
  o.passed =
      pc_copy_without(out.data(), room, in.data(), uint16_t(in.size()), dropped, stop, &o.kept);
  o.stored.assign(out.begin(), out.begin() + o.kept);
  for (size_t i = room; i < out.size(); ++i)
    if (out[i] != 0xEE) ADD_FAILURE() << "a byte stored " << i - room << " past the room";
  return o;
}

std::string method_name(const ::testing::TestParamInfo<emu::copy_method>& road) {
  const char* const names[] = {"plain", "shuffle", "compress"};
  return names[int(road.param)];
}

class CopyWithout : public ::testing::TestWithParam<emu::copy_method> {
 protected:
  void SetUp() override {
    if (!emu::use_copy_method(GetParam()))
      GTEST_SKIP() << "this processor has no road number " << int(GetParam());
  }
  void TearDown() override { emu::use_copy_method(emu::fastest_copy_method()); }
};

TEST_P(CopyWithout, KeepsToTheRuleAtEveryEdge) {
  std::mt19937 random(20261225);
  for (int round = 0; round < 20000; ++round) {
    // Lengths around the vector widths, rooms below, at and above them.
    size_t length = random() % (round % 4 == 0 ? 600 : 150);
    uint16_t room = uint16_t(random() % (round % 3 == 0 ? 600 : 150));
    int shape = round % 5;
    std::vector<uint8_t> in(length);
    for (uint8_t& b : in) {
      unsigned r = unsigned(random());
      b = shape == 0   ? uint8_t(r)                             // any byte
          : shape == 1 ? (r % 2 ? 10 : 13)                      // CR LF and the like
          : shape == 2 ? uint8_t(r % 40 ? 'a' + r % 26 : 10)    // long lines
          : shape == 3 ? uint8_t(r % 3 ? 10 : 'x')              // mostly dropped
                       : uint8_t(r % 200 ? r % 26 + 'A' : 26);  // a stop here and there
    }
    if (shape == 0 && length > 0 && random() % 2) in[random() % length] = 26;
    outcome want = by_the_rule(in, room, 10, 26);
    outcome got = by_the_road(in, room, 10, 26);
    ASSERT_EQ(got.passed, want.passed) << "round " << round;
    ASSERT_EQ(got.kept, want.kept) << "round " << round;
    ASSERT_EQ(got.stored, want.stored) << "round " << round;
  }
}

// The byte values are the caller's, not fixed ones.
TEST_P(CopyWithout, DropsAndStopsAtTheValuesItIsGiven) {
  std::vector<uint8_t> in;
  for (int i = 0; i < 300; ++i) in.push_back(uint8_t(i % 7 == 0 ? 0 : i % 7 == 3 ? 10 : 'k'));
  in[250] = 0xFF;
  outcome want = by_the_rule(in, 512, 0, 0xFF);
  outcome got = by_the_road(in, 512, 0, 0xFF);
  EXPECT_EQ(got.passed, 250);
  EXPECT_EQ(got.kept, want.kept);
  EXPECT_EQ(got.stored, want.stored);
}

INSTANTIATE_TEST_SUITE_P(Roads, CopyWithout,
                         ::testing::Values(emu::copy_method::plain, emu::copy_method::shuffle,
                                           emu::copy_method::compress),
                         method_name);

}  // namespace
