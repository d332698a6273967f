// lying_fs MOUNTPOINT -o source=FOLDER[,told_size=N][,most=K] [FUSE OPTION...]:
// mounts FOLDER, read only, at MOUNTPOINT, as FUSE file systems with
// direct_io do: each read goes to the file itself, never to a cache. With
// told_size, every file says its size is N (direct_io mounts say 0, some
// say 4096, whatever the file holds); with most, each read gives at most K
// bytes. Files keep the inode numbers FUSE gives them, not FOLDER's.
#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <string>

namespace {

struct Settings {
  char* source = nullptr;
  long told_size = -1;  // -1: each file's own
  long most = 0;        // 0: as much as asked for
};

const fuse_opt kOptions[] = {{"source=%s", offsetof(Settings, source), 0},
                             {"told_size=%ld", offsetof(Settings, told_size), 0},
                             {"most=%ld", offsetof(Settings, most), 0},
                             FUSE_OPT_END};

const Settings& settings() {
  return *static_cast<const Settings*>(fuse_get_context()->private_data);
}

std::string in_source(const char* path) {
  return std::string(settings().source) + path;
}

int get_attributes(const char* path, struct stat* status, fuse_file_info* /*file*/) {
  if (lstat(in_source(path).c_str(), status) != 0) {
    return -errno;
  }
  if (S_ISREG(status->st_mode) && settings().told_size >= 0) {
    status->st_size = settings().told_size;
  }
  return 0;
}

int read_link(const char* path, char* target, std::size_t size) {
  const ssize_t length = readlink(in_source(path).c_str(), target, size - 1);
  if (length < 0) {
    return -errno;
  }
  target[length] = '\0';
  return 0;
}

int read_folder(const char* path, void* entries, fuse_fill_dir_t fill, off_t /*offset*/,
                fuse_file_info* /*file*/, fuse_readdir_flags /*flags*/) {
  DIR* const folder = opendir(in_source(path).c_str());
  if (folder == nullptr) {
    return -errno;
  }
  while (const dirent* entry = readdir(folder)) {
    fill(entries, entry->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  }
  closedir(folder);
  return 0;
}

int open_file(const char* path, fuse_file_info* file) {
  if ((file->flags & O_ACCMODE) != O_RDONLY) {
    return -EROFS;
  }
  const int descriptor = open(in_source(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    return -errno;
  }
  file->fh = static_cast<std::uint64_t>(descriptor);
  file->direct_io = 1;
  return 0;
}

int read_file(const char* /*path*/, char* buffer, std::size_t size, off_t offset,
              fuse_file_info* file) {
  if (settings().most > 0 && size > static_cast<std::size_t>(settings().most)) {
    size = static_cast<std::size_t>(settings().most);
  }
  const ssize_t count = pread(static_cast<int>(file->fh), buffer, size, offset);
  return count < 0 ? -errno : static_cast<int>(count);
}

int release_file(const char* /*path*/, fuse_file_info* file) {
  close(static_cast<int>(file->fh));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  fuse_args arguments = FUSE_ARGS_INIT(argc, argv);
  Settings given;
  if (fuse_opt_parse(&arguments, &given, kOptions, nullptr) != 0 || given.source == nullptr) {
    std::fputs("usage: lying_fs MOUNTPOINT -o source=FOLDER[,told_size=N][,most=K]\n", stderr);
    return 2;
  }
  fuse_operations operations = {};
  operations.getattr = get_attributes;
  operations.readlink = read_link;
  operations.readdir = read_folder;
  operations.open = open_file;
  operations.read = read_file;
  operations.release = release_file;
  const int status = fuse_main(arguments.argc, arguments.argv, &operations, &given);
  fuse_opt_free_args(&arguments);
  return status;
}
