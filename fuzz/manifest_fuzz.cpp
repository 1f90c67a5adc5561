// The update manifest (latest.json): strict reading and the signature check.
// What is read keeps every field rule and reads back the same when written
// out again; a signature made over its signed text with a trusted key
// verifies, and the same signature fails once the size is changed.
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>

#include "core/endpoints.h"
#include "core/json.h"
#include "core/text.h"
#include "fuzz.h"
#include "update/feed.h"

namespace {

using namespace qv::update;
using qv::fuzz::expect;

std::string base64(std::string_view bytes) {
  // Every started group of three bytes takes four characters, so a 32-byte key gives 44 and a
  // 64-byte signature 88. EVP_EncodeBlock also writes a closing NUL, which lands on the string's
  // own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  return out;
}

// A fixed key of the fuzzer's own, trusted in place of the releaser's.
EVP_PKEY* test_key() {
  // The static initialiser runs once per process, so every input shares one key, and its public
  // half is installed before the first signature check.
  static EVP_PKEY* key = [] {
    std::array<unsigned char, 32> seed{};
    // The seed bytes run 1, 8, 15 up to 218, so an input that breaks a property does so again with
    // the same key.
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<unsigned char>(7 * i + 1);
    EVP_PKEY* k = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
    std::array<unsigned char, 32> pub{};
    std::size_t len = pub.size();
    if (!k || EVP_PKEY_get_raw_public_key(k, pub.data(), &len) != 1) std::abort();
    // Starts from the current endpoints so that only the update key is replaced.
    auto e = qv::endpoints();
    e.update_public_key = base64(std::string_view(reinterpret_cast<const char*>(pub.data()), len));
    qv::set_endpoints(std::move(e));
    return k;
  }();
  return key;
}

std::string sign(std::string_view message) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::array<unsigned char, 64> sig{};
  std::size_t len = sig.size();
  // Ed25519 hashes internally, so no digest is named and the message is signed in a single call. A
  // failure here aborts without naming a property, since signing is the harness's own step.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, test_key()) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &len, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1)
    std::abort();
  return base64(std::string_view(reinterpret_cast<const char*>(sig.data()), len));
}

// Compares the same six fields that the entry point writes to JSON; a field added to the manifest
// needs adding in both places to be covered.
bool same(const Manifest& a, const Manifest& b) {
  return a.version == b.version && a.sha256 == b.sha256 && a.file == b.file && a.signature == b.signature &&
         a.size == b.size && a.notes == b.notes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)test_key();
  auto manifest = read_manifest(qv::fuzz::text(data, size));
  if (!manifest) return 0;
  Manifest& m = *manifest;
  expect(!qv::text::trim(m.version).empty(), "the version is not blank");
  expect(m.sha256.size() == 64 &&
             std::all_of(m.sha256.begin(), m.sha256.end(),
                         [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }),
         "the digest is 64 lower-case hex digits");
  expect(valid_file_name(m.file) && m.file.find('/') == std::string::npos,
         "the file is a plain package name");
  expect(m.size >= 1 && m.size <= kMaxPackageSize, "the size is in range");
  expect(qv::text::char_count(m.notes) <= kMaxNotesChars, "the notes are not too long");

  // Built from the parsed fields, not the input bytes, so the second read tests the values
  // themselves. It must come before the signature and size are altered below.
  const qv::json::Json written{{"version", m.version},     {"sha256", m.sha256}, {"file", m.file},
                               {"signature", m.signature}, {"size", m.size},     {"notes", m.notes}};
  const auto again = read_manifest(written.dump());
  expect(again && same(*again, m), "a manifest written out reads back the same");

  (void)verify_signature(m);
  m.signature = sign(signed_text(m));
  expect(verify_signature(m).has_value(), "a signature over the signed text verifies");
  // Stays within 1 to the limit yet differs from the old size, given a limit above one: with a
  // limit of 10, 3 becomes 4 and 10 wraps to 1. The signature is left as made for the old size.
  m.size = m.size % kMaxPackageSize + 1;
  expect(verify_signature(m).error().problem == SignatureProblem::Mismatch,
         "a changed size breaks the signature");
  (void)is_newer(m.version);
  return 0;
}
