/*
 * Implements the update module's cryptography on OpenSSL: a curve-point test done with big-number
 * arithmetic, signature verification through the EVP interface, and a SHA-256 object behind the
 * Digest interface. The three share no state. OpenSSL objects are held by owning pointers, so the
 * many early returns release them, and in the two key functions a failed library call gives the
 * same false as a bad input.
 */
#include "update/detail/module/native.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <algorithm>
#include <string>

namespace qv::update::detail::native {
namespace {

struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn bn() { return Bn(BN_new()); }

// Given a null pointer, BN_dec2bn allocates the number itself, and the returned Bn takes
// ownership.
Bn from_dec(const char* text) {
  BIGNUM* b = nullptr;
  BN_dec2bn(&b, text);
  return Bn(b);
}

}  // namespace

bool is_ed25519_point(std::string_view key) {
  if (key.size() != 32) return false;
  // Little-endian y with the sign of x in the top bit.
  unsigned char y_le[32];
  std::copy(key.begin(), key.end(), y_le);
  // The sign has to be split off before y is read as a number: a last byte of 0x81 means an odd x
  // and leaves 0x01.
  const bool x_odd = (y_le[31] & 0x80) != 0;
  y_le[31] &= 0x7F;

  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  // p = 2^255 - 19; d = -121665/121666 mod p.
  Bn p = from_dec("57896044618658097711785492504343953926634992332820282019728792003956564819949");
  Bn d = from_dec("37095705934669439343138083508754565189542113879843219016388785533085940283555");
  Bn y(BN_lebin2bn(y_le, 32, nullptr));
  // A y of p or more would be a second encoding of a smaller value: p itself would reduce to 0.
  if (!ctx || !p || !d || !y || BN_cmp(y.get(), p.get()) >= 0) return false;

  // x^2 = (y^2 - 1) / (d y^2 + 1): a point exists when that is a square mod p.
  Bn y2 = bn(), u = bn(), v = bn(), v_inv = bn(), w = bn(), e = bn(), r = bn();
  Bn one = from_dec("1");
  if (!BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get())) return false;
  if (!BN_mod_sub(u.get(), y2.get(), one.get(), p.get(), ctx.get())) return false;
  if (!BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get())) return false;
  if (!BN_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get())) return false;
  // The inverse exists for every y, because -1 is a square mod p and d is not, so d y^2 + 1 is
  // never zero.
  if (!BN_mod_inverse(v_inv.get(), v.get(), p.get(), ctx.get())) return false;
  if (!BN_mod_mul(w.get(), u.get(), v_inv.get(), p.get(), ctx.get())) return false;
  // This happens for y = 1 and y = p - 1, where y^2 - 1 is zero; a set sign bit then encodes no
  // point.
  if (BN_is_zero(w.get())) return !x_odd;  // x = 0 has no negative
  // Euler's criterion: w^((p-1)/2) is 1 for a square.
  if (!BN_sub(e.get(), p.get(), one.get()) || !BN_rshift1(e.get(), e.get())) return false;
  if (!BN_mod_exp(r.get(), w.get(), e.get(), p.get(), ctx.get())) return false;
  // For a non-square the power is p - 1 instead.
  return BN_is_one(r.get());
}

bool ed25519_verify(std::string_view key, std::string_view signature, std::string_view message) {
  if (key.size() != 32 || signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(key.data()), key.size()),
      &EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Ed25519 does its own hashing, so no digest type is given and the whole message goes into one
  // call.
  if (!md || EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Only 1 means a valid signature; a mismatch gives 0 and other errors may be negative, so
  // testing for non-zero would accept them.
  return EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

namespace {

class OpensslSha256 final : public Digest {
 public:
  OpensslSha256() { EVP_DigestInit_ex(md_.get(), EVP_sha256(), nullptr); }
  void update(std::string_view bytes) override { EVP_DigestUpdate(md_.get(), bytes.data(), bytes.size()); }
  // Ends the hash. The context is not set up again, so one object serves one message.
  std::array<std::uint8_t, 32> finish() override {
    std::array<std::uint8_t, 32> out{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(md_.get(), out.data(), &len);
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md_{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

}  // namespace

std::unique_ptr<Digest> sha256() { return std::make_unique<OpensslSha256>(); }

}  // namespace qv::update::detail::native
