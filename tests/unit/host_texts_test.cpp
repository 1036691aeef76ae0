// The text store and the host's storage pool.
#include <gtest/gtest.h>

#include <string>

#include "host/console.h"
#include "host/program.h"
#include "host/store.h"
#include "host/texts.h"
#include "host/trap.h"
#include "platform/emu/bench.h"
#include "tests/common/report.h"
#include "tests/unit/host_run.h"

using host_run::as_string;
using host_run::as_text;

namespace {

// Exercises the text store, where end_statement drops temporaries and text_keep makes a text
// outlast it, and the pool of blocks that store_alloc hands out. Bodies run as the program's top
// level through host_run and cannot capture, so they report through variables of static lifetime,
// and the tests read these after the run. Damage tests set note_failure as the trap to show that a
// fatal failure does not reach it.
uint16_t failure_seen;
// Set as a body's last step, so a run cut short by a failure does not pass just because its checks
// were skipped.
bool finished;

void note_failure() {
  failure_seen = static_cast<uint16_t>(current_failure());
  end_program();
}

class Texts : public ::testing::Test {
 protected:
  void SetUp() override {
    emu::reset();
    emu::set_logging(true);
    // Supplies the key that the exit prompt waits for in tests whose failure is reported.
    emu::press_later("k");
    failure_seen = 0;
    finished = false;
  }
};

// ------------------------------------------------------------------ texts

TEST_F(Texts, JoinFindAndEqualWorkOnAnyByte) {
  host_run::run(+[] {
    // The literal's zero byte counts: three bytes from T and one from text_byte make the four that
    // are compared.
    text joined = text_join(T("ab\0"), text_byte(0xFF));
    EXPECT_EQ(as_string(joined), std::string("ab\0\xFF", 4));
    EXPECT_TRUE(text_equal(joined, text_join(T("ab"), T("\0\xFF"))));
    EXPECT_FALSE(text_equal(joined, T("ab")));
    EXPECT_EQ(text_join(T(""), T("")).length, 0);
    struct {
      const char* haystack;
      uint16_t position;
    } finds[] = {{"/?", 1}, {"FILE.TXT /?", 10}, {"A/?/?", 2}, {"/", 0}, {"?/", 0}, {"", 0}};
    // Positions count from 1, and 0 means not found. In "FILE.TXT /?" the name takes 1 to 8 and
    // the space 9, so the match is at 10.
    for (const auto& f : finds)
      EXPECT_EQ(text_find(as_text(f.haystack), T("/?")), f.position) << f.haystack;
    end_statement();
    finished = true;
    end_program();
  });
  EXPECT_TRUE(finished);
  EXPECT_EQ(host_run::direct_output(), "");
}

TEST_F(Texts, KeptTextsOutliveTheStatementAndKeepingMovesNoTemporary) {
  static std::string temporary_after_keep, kept_after_end;
  host_run::run(+[] {
    text temporary = text_join(T("temp"), T("orary"));
    // Keeping happens while an older temporary is alive, whose bytes must still read "temporary"
    // afterwards.
    text kept = text_keep(text_join(T("ke"), T("pt")));
    temporary_after_keep = as_string(temporary);
    end_statement();
    // Fill the whole free room twice: the kept text is not touched.
    for (int i = 0; i < 2; ++i) {
      uint8_t* fill;
      text big = text_new(text_store_size - 64, &fill);
      for (uint16_t j = 0; j < big.length; ++j) fill[j] = 'x';
      end_statement();
    }
    kept_after_end = as_string(kept);
    end_program();
  });
  EXPECT_EQ(temporary_after_keep, "temporary");
  EXPECT_EQ(kept_after_end, "kept");
}

// Two live temporaries of 2048 ask for 4096 bytes together. Two kept texts of 2000 still add up to
// 4000, because the end_statement between them does not release the first.
TEST_F(Texts, AFullStoreRaisesOutOfMemory) {
  struct {
    const char* name;
    void (*fill)();
  } cases[] = {
      {"one text too long",
       +[] {
         uint8_t* fill;
         text_new(text_store_size, &fill);
       }},
      {"temporaries add up",
       +[] {
         uint8_t* fill;
         text_new(2048, &fill);
         text_new(2048, &fill);
       }},
      {"kept texts add up",
       +[] {
         uint8_t* fill;
         text big = text_new(2000, &fill);
         text_keep(big);
         end_statement();
         big = text_new(2000, &fill);
         text_keep(big);
       }},
      {"a join too long",
       +[] {
         uint8_t* fill;
         text big = text_new(3000, &fill);
         text_join(big, big);
       }},
  };
  for (const auto& c : cases) {
    emu::reset();
    EXPECT_EQ(host_run::trapped::run(c.fill), uint16_t(failure::out_of_memory)) << c.name;
  }
}

TEST_F(Texts, DamageFoundInTheStoreIsStringSpaceCorrupt) {
  emu::outcome out = host_run::run(+[] {
    set_error_trap(note_failure);
    uint8_t* older;
    text_new(10, &older);
    uint8_t* newer;
    text n = text_new(10, &newer);
    // The text has 10 bytes and the loop writes 12, so bytes 10 and 11 fall outside it. The damage
    // is found later, when end_statement goes over the store.
    for (uint16_t i = 0; i < n.length + 2; ++i) newer[i] = 0xEE;  // two bytes past its end
    end_statement();
    end_program();
  });
  EXPECT_EQ(out.return_code, 1);
  EXPECT_EQ(failure_seen, 0);  // fatal: not trapped
  std::string output = host_run::direct_output();
  EXPECT_TRUE(report::matches(output, report::pattern("String space corrupt") + report::prompt))
      << output;
}

// --------------------------------------------------------------- the pool

TEST_F(Texts, PoolBlocksAreReusedAfterFreeAndJoinWhenFreeTogether) {
  static bool ok;
  ok = false;
  host_run::run(+[] {
    void* a = store_alloc(4000);
    void* b = store_alloc(4000);
    void* c = store_alloc(4000);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_NE(c, nullptr);
    // Three blocks of 4000 fit and a fourth does not, so the 8000 asked for below can come only
    // from the freed neighbours a and b.
    EXPECT_EQ(store_alloc(4000), nullptr);  // no room left for a fourth
    store_free(a);
    store_free(b);
    void* joined = store_alloc(8000);  // a and b, side by side
    EXPECT_EQ(joined, a);
    static_cast<uint8_t*>(joined)[7999] = 1;
    store_free(joined);
    store_free(c);
    // Both calls are needed as a pair before the pool is used again. After them the whole 12000
    // bytes must be available in one piece.
    give_memory_back();  // compacts
    take_memory_back();
    ok = store_alloc(12000) != nullptr;
    end_program();
  });
  EXPECT_TRUE(ok);
  EXPECT_EQ(host_run::direct_output(), "");
}

TEST_F(Texts, DamagedPoolListIsFarHeapCorrupt) {
  struct {
    const char* name;
    void (*damage)();
  } cases[] = {
      {"header overwritten",
       +[] {
         uint8_t* a = static_cast<uint8_t*>(store_alloc(16));
         store_alloc(16);
         // The block has 16 bytes, so 24 of the 40 written lie beyond it. The next store_alloc
         // meets the damaged header.
         for (int i = 0; i < 40; ++i) a[i] = 0x77;  // into the next block's header
         store_alloc(64);
       }},
      {"freeing a place that is no block",
       +[] {
         uint8_t* a = static_cast<uint8_t*>(store_alloc(64));
         store_free(a + 16);
       }},
      {"freeing twice",
       +[] {
         void* a = store_alloc(64);
         store_free(a);
         store_free(a);
       }},
  };
  for (const auto& c : cases) {
    emu::reset();
    emu::set_logging(true);
    // Static, because the body below is a captureless lambda that has to reach it.
    static void (*damage)();
    damage = c.damage;
    failure_seen = 0;
    emu::outcome out = host_run::run(+[] {
      set_error_trap(note_failure);
      damage();
      end_program();
    });
    EXPECT_EQ(out.return_code, 1) << c.name;
    EXPECT_EQ(failure_seen, 0) << c.name;
    // Compared whole: this report carries no line or address and is not followed by the exit
    // prompt.
    EXPECT_EQ(host_run::direct_output(), "\r\nFar heap corrupt\r\n") << c.name;
  }
}

}  // namespace
