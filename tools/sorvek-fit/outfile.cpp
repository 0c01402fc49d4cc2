// SPDX-License-Identifier: MIT
#include "outfile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "errors.hpp"

namespace srk::cli {
namespace {

std::string dir_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string base_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Six characters that differ from call to call and from process to process.
std::string unique_suffix() {
  static std::atomic<unsigned long long> counter{0};
  unsigned long long v =
      static_cast<unsigned long long>(::getpid()) * 0x9E3779B97F4A7C15ull ^
      static_cast<unsigned long long>(
          std::chrono::steady_clock::now().time_since_epoch().count()) ^
      (counter.fetch_add(1) * 0xBF58476D1CE4E5B9ull);
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string s;
  for (int i = 0; i < 6; ++i) {
    s += kChars[v % 62];
    v /= 62;
  }
  return s;
}

}  // namespace

std::string follow_links(const std::string& path) {
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(p.c_str(), buf, sizeof buf - 1);
    if (n < 0) return p;
    const std::string link(buf, static_cast<std::size_t>(n));
    p = link.front() == '/' ? link : dir_of(p) + link;
  }
  return p;
}

std::string file_key(const std::string& path) {
  const std::string p = follow_links(path);
  struct stat st;
  if (::stat(p.c_str(), &st) == 0)
    return "inode " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  const std::string dir = dir_of(p).empty() ? std::string(".") : dir_of(p);
  char real[PATH_MAX];
  if (::realpath(dir.c_str(), real) == nullptr) return "path " + p;
  return "path " + std::string(real) + "/" + base_of(p);
}

pending_file::pending_file(std::string target)
    : target_(std::move(target)), resolved_(follow_links(target_)) {
  // stat() follows the links as the kernel does, the magic links of /proc
  // among them (/dev/stdout to /proc/self/fd/1 to a pipe, which readlink
  // names "pipe:[...]", no path), so a device or pipe is opened as given.
  struct stat st;
  if (::stat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) fail("is a directory", EISDIR);
    stream_ = std::fopen(target_.c_str(), "wb");
    if (stream_ == nullptr) fail("cannot write", errno);
    return;
  }
  const std::string base = base_of(resolved_);
  if (base.empty()) fail("is a directory", EISDIR);
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temp_ = dir_of(resolved_) + "." + base + ".tmp-" + unique_suffix();
    fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    const int err = errno;
    temp_.clear();
    fail("cannot write", err);
  }
  stream_ = ::fdopen(fd, "wb");
  if (stream_ == nullptr) {
    const int err = errno;
    ::close(fd);
    fail("cannot write", err);
  }
}

pending_file::~pending_file() {
  if (stream_ != nullptr) std::fclose(stream_);
  if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

void pending_file::fail(const std::string& what, int err) {
  if (stream_ != nullptr) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
  throw data_error(what + " '" + target_ + "': " + std::strerror(err));
}

void pending_file::write(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stream_) != text.size()) fail("cannot write", errno);
}

void pending_file::close() {
  if (stream_ == nullptr) return;
  if (std::fflush(stream_) != 0 || std::ferror(stream_)) fail("cannot write", errno);
  if (!temp_.empty() && ::fsync(::fileno(stream_)) != 0) fail("cannot write", errno);
  const int rc = std::fclose(stream_);
  stream_ = nullptr;
  if (rc != 0) fail("cannot write", errno);
}

void pending_file::commit() {
  close();
  if (!temp_.empty() && ::rename(temp_.c_str(), resolved_.c_str()) != 0)
    fail("cannot replace", errno);
  committed_ = true;
}

void commit_all(const std::vector<pending_file*>& files) {
  for (pending_file* f : files) f->close();
  for (pending_file* f : files) f->commit();
}

}  // namespace srk::cli
