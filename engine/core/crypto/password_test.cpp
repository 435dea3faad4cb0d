// Table passwords: the check value a table header keeps, and copies that borrow the cipher.
#include "engine/core/crypto/password.h"

#include <gtest/gtest.h>

namespace kolvex {
namespace {

TEST(Password, CheckValueMatchesOnlyItsOwnPassword) {
  TKOLVEXPassword a, b;
  a.Initialize("secret");
  b.Initialize("Secret");
  const TMD5Digest check = a.CheckValue();
  // The check value is the digest enciphered, never the digest itself.
  EXPECT_FALSE(MD5DigestEqual(check, a.FDigest));
  EXPECT_TRUE(a.CompareDigest(check));
  EXPECT_FALSE(b.CompareDigest(check));
  EXPECT_TRUE(a.ComparePassword("secret"));
  EXPECT_FALSE(a.ComparePassword("Secret"));
}

TEST(Password, CopyBorrowsTheCipherStateWithoutOwningIt) {
  TKOLVEXPassword owner;
  owner.Initialize("pw");
  {
    TKOLVEXPassword copy;
    copy.Copy(owner);
    EXPECT_EQ(copy.FData, owner.FData);
    EXPECT_EQ(copy.FDataSize, 0);
    EXPECT_TRUE(copy.CompareDigest(owner.CheckValue()));
  }  // the copy goes first and must not free the owner's state
  EXPECT_TRUE(owner.CompareDigest(owner.CheckValue()));
}

}  // namespace
}  // namespace kolvex
