/*
 * Plays the release side of the updater: it makes a signing key, signs a release's description and
 * serves the manifest and package from the fake. The signer must exist first, since its
 * constructor writes the key file that later signing reads. A manifest is then built from a
 * Release and published as text next to the package, replacing the default 404.
 */
#include "fakes/update_feed.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "build_info.h"
#include "core/files.h"
#include "fakes/defaults.h"

namespace qv::test {
namespace fs = std::filesystem;
namespace {

// The file's bytes; throws when it cannot be read.
std::string read_file(const fs::path& p) {
  auto bytes = files::read(p);
  if (!bytes) throw std::runtime_error("cannot read " + p.string() + ": " + bytes.error().message());
  return std::move(*bytes);
}

void run(const std::string& cmd) {
  if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + cmd);
}

std::string base64(const std::string& bytes) {
  // Every 3 bytes started give 4 characters, plus one for the NUL that EVP_EncodeBlock writes. For
  // 32 bytes that is 4 * 11 + 1 = 45; the call returns 44, and the resize drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

UpdateSigner::UpdateSigner(const fs::path& dir) : dir_(dir) {
  fs::create_directories(dir);
  const std::string key = (dir / "update-key.pem").string(), pub = (dir / "update-pub.der").string();
  run("openssl genpkey -algorithm ed25519 -out '" + key + "'");
  run("openssl pkey -in '" + key + "' -pubout -outform DER -out '" + pub + "'");
  const std::string der = read_file(pub);
  if (der.size() < 32) throw std::runtime_error("openssl wrote no public key");
  // The DER form of an Ed25519 public key ends with the 32 raw key bytes, so the header before
  // them is cut off.
  public_key_ = base64(der.substr(der.size() - 32));
}

std::string UpdateSigner::sign(const std::string& text) const {
  const fs::path msg = dir_ / "signed.txt", sig = dir_ / "signature.bin";
  // The stream is a temporary, closed at the end of this statement, so the text is on disk before
  // openssl reads it. Each call overwrites both files.
  std::ofstream(msg, std::ios::binary) << text;
  run("openssl pkeyutl -sign -rawin -inkey '" + (dir_ / "update-key.pem").string() + "' -in '" +
      msg.string() + "' -out '" + sig.string() + "'");
  return base64(read_file(sig));
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    // High four bits first: the byte 0xA3 becomes "a3", and a digest 64 characters.
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

std::string newer_version() {
  unsigned major = 0, minor = 0;
  if (std::sscanf(build::kVersion, "%u.%u", &major, &minor) != 2)
    throw std::runtime_error(std::string("unreadable build version ") + build::kVersion);
  // The minor number is raised as a number and the rest dropped: 1.9.4 gives 1.10.0.
  return std::to_string(major) + "." + std::to_string(minor + 1) + ".0";
}

std::string release_signed_text(const Release& r) {
  // Signer and verifier must build this text byte for byte alike, so the order of the fields, the
  // decimal size and the closing line break all matter.
  return "quorvane-update-v1\n" + r.version + "\n" + sha256_hex(r.package) + "\n" +
         std::to_string(r.package.size()) + "\n" + r.file + "\n" + r.notes + "\n";
}

nlohmann::ordered_json signed_manifest(const UpdateSigner& signer, const Release& r) {
  return {{"version", r.version}, {"sha256", sha256_hex(r.package)},
          {"file", r.file},       {"size", r.package.size()},
          {"notes", r.notes},     {"signature", signer.sign(release_signed_text(r))}};
}

// The manifest is separate from the release, so a test can publish one that does not match the
// package.
void publish(FakeServices& fake, const std::string& manifest, const Release& r) {
  fake.on("GET", std::string(kFeedFolder) + "/latest.json",
          FakeServices::text(200, manifest, "application/json"));
  fake.on("GET", std::string(kFeedFolder) + "/" + r.file,
          FakeServices::text(200, r.package, "application/octet-stream"));
}

void add_update_feed_defaults(FakeServices& fake) {
  fake.on("GET", std::string(kFeedFolder) + "/latest.json",
          FakeServices::text(404, "no release yet", "text/plain"));
}

QV_FAKE_DEFAULTS("update", add_update_feed_defaults);

}  // namespace qv::test
