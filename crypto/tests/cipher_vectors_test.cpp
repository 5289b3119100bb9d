// Every known-answer record under data/ciphers, run in both directions (and
// for AES on both the instruction and the table path).
#include <gtest/gtest.h>

#include "vumo/aes/aes_hw.h"
#include "cipher_adapter.h"

namespace vtest {
namespace {

int paramOf(const Record& r) {
  if (r.section == "aes") return r.number("block", 16);
  if (r.section == "rc2") return r.number("bits", 0);
  if (r.section == "rc5" || r.section == "rc5w") return r.number("rounds", 0);
  return 0;
}

void runRecord(const Record& r) {
  SCOPED_TRACE(r.where);
  Bytes key = r.bytes("key"), pt = r.bytes("pt"), ct = r.bytes("ct");
  ASSERT_EQ(pt.size(), ct.size());
  TestCtx ctx;
  auto enc = makeCipher(ctx.get(), r.section, key, paramOf(r));
  auto dec = makeCipher(ctx.get(), r.section, key, paramOf(r));
  ASSERT_TRUE(enc && dec) << "key refused";
  Bytes iv1 = r.has("iv") ? r.bytes("iv") : Bytes{};
  Bytes iv2 = iv1;
  Bytes out(pt.size());
  EXPECT_GE(enc->crypt(false, iv1.empty() ? nullptr : iv1.data(), pt.data(), out.data(), pt.size()), 0);
  EXPECT_EQ(hex(out), hex(ct));
  EXPECT_GE(dec->crypt(true, iv2.empty() ? nullptr : iv2.data(), ct.data(), out.data(), ct.size()), 0);
  EXPECT_EQ(hex(out), hex(pt));
  if (!iv1.empty()) {
    // Both directions leave the last ciphertext block as the chaining value.
    EXPECT_EQ(hex(iv1), hex(Bytes(ct.end() - static_cast<long>(iv1.size()), ct.end())));
    EXPECT_EQ(hex(iv1), hex(iv2));
  }
}

TEST(CipherVectors, EveryRecordOfEveryFile) {
  int count = 0;
  for (const auto& file : dataFiles("ciphers")) {
    for (const auto& r : readRecords(file)) {
      runRecord(r);
      ++count;
      if (r.section == "aes" && vumo::rijndael::hw::available()) {
        vumo::rijndael::hw::setDisabled(true);
        runRecord(r);
        vumo::rijndael::hw::setDisabled(false);
      }
    }
  }
  EXPECT_GE(count, 50);
}

}  // namespace
}  // namespace vtest
