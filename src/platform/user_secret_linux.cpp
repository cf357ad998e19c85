#include "platform/user_secret.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <optional>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/system.hpp"

namespace platform::user_secret {
namespace {

namespace fs = std::filesystem;

// Blob layout: magic, nonce, ciphertext, tag. The magic is authenticated too,
// so a blob of a later layout cannot be mistaken for this one.
constexpr std::string_view kMagic = "KVS1";
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
constexpr std::size_t kOverhead = kMagic.size() + kNonceBytes + kTagBytes;

// The key in memory, wiped when it goes out of scope.
struct Key {
  std::array<unsigned char, kKeyBytes> bytes{};
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  Key(Key&& o) noexcept : bytes(o.bytes) { OPENSSL_cleanse(o.bytes.data(), o.bytes.size()); }
  ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

int open_retry(const char* path, int flags) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool read_exact(int fd, unsigned char* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = ::read(fd, out + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += static_cast<std::size_t>(r);
  }
  return true;
}

bool write_exact(int fd, const unsigned char* in, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(fd, in + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<std::size_t>(w);
  }
  return true;
}

enum class KeyRead { ok, missing, damaged, bad };

// Reads an existing key. A regular file of ours with the wrong size is
// damaged; links, other kinds of file and files that belong to someone else
// are refused as they are. A key readable by others is made owner-only.
KeyRead read_key(const fs::path& path, Key& key) {
  files::File file(open_retry(path.c_str(), O_RDONLY | O_NOFOLLOW));
  if (!file.is_open()) return errno == ENOENT ? KeyRead::missing : KeyRead::bad;
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return KeyRead::bad;
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return KeyRead::bad;
  if (st.st_size != static_cast<off_t>(kKeyBytes)) return KeyRead::damaged;
  if ((st.st_mode & 077) != 0 && ::fchmod(file.fd(), 0600) != 0) return KeyRead::bad;
  return read_exact(file.fd(), key.bytes.data(), key.bytes.size()) ? KeyRead::ok : KeyRead::bad;
}

constexpr std::string_view kKeyName = "user.key";
constexpr std::string_view kDamagedName = "user.key.bad";
// Present from the moment a damaged key was set aside until the notice is taken.
constexpr std::string_view kReplacedNote = "user.key.replaced";

// Moves a damaged key out of the way so that a new one can be made. It is kept
// as "user.key.bad" (or "user.key.bad.2", ... when earlier ones are there):
// what it still holds may help to recover what was sealed with it. Processes
// take turns through a lock on the folder, and the file is moved only while it
// is still the damaged one, never a key another process made meanwhile.
// True when the key is out of the way (by us or by another process).
bool set_aside_damaged_key(const fs::path& folder, const fs::path& path) {
  files::File dir(open_retry(folder.c_str(), O_RDONLY | O_DIRECTORY));
  if (!dir.is_open()) return false;
  while (::flock(dir.fd(), LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  Key probe;
  switch (read_key(path, probe)) {
    case KeyRead::ok:
    case KeyRead::missing: return true;
    case KeyRead::bad: return false;
    case KeyRead::damaged: break;
  }
  for (int n = 1; n <= 100; ++n) {
    const fs::path aside = folder / (n == 1 ? std::string(kDamagedName) : std::string(kDamagedName) + "." + std::to_string(n));
    const auto ec = files::rename_no_replace(path, aside);
    if (ec == std::errc::file_exists) continue;
    if (ec) return false;
    // A note for whoever opens an old blob next: the failure has a reason to tell.
    (void)files::create_private(folder / kReplacedNote);
    files::sync_directory(folder);
    return true;
  }
  return false;
}

// Makes a new key under a temporary name and moves it into place without
// replacing: a key another process made first wins, and no reader ever sees a
// short key file.
std::error_code make_key(const fs::path& folder, const fs::path& path) {
  std::array<unsigned char, 8> tag{};
  system::random_bytes(tag);
  std::string temp_name = "user.key.";
  for (unsigned char c : tag) {
    static constexpr char kHex[] = "0123456789abcdef";
    temp_name += kHex[c >> 4];
    temp_name += kHex[c & 15];
  }
  temp_name += ".tmp";
  const fs::path temp = folder / temp_name;
  {
    auto file = files::create_private(temp);
    if (!file) return file.error();
    Key fresh;
    system::random_bytes(fresh.bytes);
    if (!write_exact(file->fd(), fresh.bytes.data(), fresh.bytes.size()) || ::fsync(file->fd()) != 0) {
      const std::error_code ec(errno == 0 ? EIO : errno, std::generic_category());
      ::unlink(temp.c_str());
      return ec;
    }
  }
  if (auto ec = files::rename_no_replace(temp, path)) {
    ::unlink(temp.c_str());
    return ec;
  }
  files::sync_directory(folder);
  return {};
}

std::optional<fs::path> key_folder() {
  const auto base = folders::user_config_base();
  if (!base) return std::nullopt;
  return *base / "kivo-tools";
}

std::optional<Key> user_key() {
  const auto folder = key_folder();
  if (!folder) return std::nullopt;
  const fs::path path = *folder / kKeyName;
  // A few rounds: a damaged key is set aside, then made again; a key that
  // appears between our read and our create is read again.
  for (int round = 0; round < 4; ++round) {
    Key key;
    switch (read_key(path, key)) {
      case KeyRead::ok: return key;
      case KeyRead::bad: return std::nullopt;
      case KeyRead::damaged:
        if (!set_aside_damaged_key(*folder, path)) return std::nullopt;
        continue;
      case KeyRead::missing: break;
    }
    if (files::create_folders(*folder, true)) return std::nullopt;
    const auto ec = make_key(*folder, path);
    if (ec && ec != std::errc::file_exists) return std::nullopt;
  }
  return std::nullopt;
}

// Additional authenticated data: binds a blob to this user and this computer.
std::string binding() {
  std::string out(kMagic);
  out += '\0';
  out += "uid=" + std::to_string(::geteuid());
  out += '\0';
  std::ifstream in("/etc/machine-id");
  std::string machine;
  if (in && std::getline(in, machine)) {
    while (!machine.empty() && (machine.back() == '\n' || machine.back() == ' ' || machine.back() == '\r')) {
      machine.pop_back();
    }
    out += "machine=" + machine;
  }
  return out;
}

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes_of(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

}  // namespace

std::expected<std::string, Failure> protect(std::span<const char> bytes) {
  if (bytes.size() > kMaxInputBytes) return std::unexpected(Failure::too_large);
  const auto key = user_key();
  if (!key) return std::unexpected(Failure::key_unavailable);

  std::string blob(kOverhead + bytes.size(), '\0');
  blob.replace(0, kMagic.size(), kMagic);
  auto* nonce = bytes_of(blob) + kMagic.size();
  auto* cipher = nonce + kNonceBytes;
  auto* tag = cipher + bytes.size();
  system::random_bytes(std::span<unsigned char>(nonce, kNonceBytes));
  const std::string aad = binding();

  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  const bool ok =
      ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key->bytes.data(), nonce) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes_of(aad), static_cast<int>(aad.size())) == 1 &&
      (bytes.empty() || EVP_EncryptUpdate(ctx.get(), cipher, &len, bytes_of(std::string_view(bytes.data(), bytes.size())),
                                          static_cast<int>(bytes.size())) == 1) &&
      EVP_EncryptFinal_ex(ctx.get(), cipher + bytes.size(), &len) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, tag) == 1;
  if (!ok) return std::unexpected(Failure::failed);
  return blob;
}

std::expected<std::string, Failure> unprotect(std::span<const char> blob) {
  if (blob.size() > kMaxInputBytes) return std::unexpected(Failure::too_large);
  const std::string_view view(blob.data(), blob.size());
  if (view.size() < kOverhead || !view.starts_with(kMagic)) return std::unexpected(Failure::failed);
  const auto key = user_key();
  if (!key) return std::unexpected(Failure::key_unavailable);

  const std::size_t n = view.size() - kOverhead;
  const auto* nonce = bytes_of(view) + kMagic.size();
  const auto* cipher = nonce + kNonceBytes;
  // OpenSSL takes the expected tag through a non-const pointer; copy it.
  std::array<unsigned char, kTagBytes> tag{};
  std::copy(cipher + n, cipher + n + kTagBytes, tag.begin());
  const std::string aad = binding();

  std::string plain(n, '\0');
  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  const bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key->bytes.data(), nonce) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes_of(aad), static_cast<int>(aad.size())) == 1 &&
      (n == 0 || EVP_DecryptUpdate(ctx.get(), bytes_of(plain), &len, cipher, static_cast<int>(n)) == 1) &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), bytes_of(plain) + n, &len) == 1;
  if (!ok) {
    // Nothing of an unauthenticated plaintext is handed out.
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::unexpected(Failure::failed);
  }
  return plain;
}

bool take_key_replaced_notice() {
  const auto folder = key_folder();
  if (!folder) return false;
  // Removing the note succeeds for one caller only, in any number of processes.
  return ::unlink((*folder / kReplacedNote).c_str()) == 0;
}

}  // namespace platform::user_secret
