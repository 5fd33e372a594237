/*
 * Carries out the file and folder operations as direct Linux system calls. Open hands out a plain
 * descriptor once its checks and the sharing lock have succeeded, and the reads, writes, range
 * locks and mappings then work on that descriptor. The object keeps nothing between calls: locks
 * live in the kernel with the open file. Folder listings, path queries and handle times go through
 * one shared statx conversion, so they agree on times and attributes.
 */
#include "platform/filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

namespace platform {

namespace {

// Callers take 0 for success, so a failure that left errno at 0 is reported as EIO.
int LastErrno() { return errno != 0 ? errno : EIO; }

TLocalDateTime ToLocal(const statx_timestamp& stamp) {
  const time_t seconds = static_cast<time_t>(stamp.tv_sec);
  tm local{};
  localtime_r(&seconds, &local);
  TLocalDateTime result;
  result.Year = local.tm_year + 1900;
  result.Month = local.tm_mon + 1;
  result.Day = local.tm_mday;
  result.Hour = local.tm_hour;
  result.Minute = local.tm_min;
  // A leap second is held at the last millisecond of its minute.
  result.Second = local.tm_sec > 59 ? 59 : local.tm_sec;
  result.Millisecond = local.tm_sec > 59 ? 999 : static_cast<int32_t>(stamp.tv_nsec / 1000000);
  return result;
}

// Whole seconds decide; nanoseconds count only between equal seconds, so 5 s + 900 ns is earlier
// than 6 s + 100 ns.
bool Earlier(const statx_timestamp& a, const statx_timestamp& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

// The birth time is only a request: stx_mask in the answer tells whether the file system supplied
// it. The status change time is asked for as its fallback.
constexpr unsigned kStatMask = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_BTIME;

// Leaves Name alone; a listing sets it afterwards.
void FillEntry(const struct statx& st, TFileEntry& Entry) {
  Entry.Directory = S_ISDIR(st.stx_mode);
  Entry.ReadOnly = (st.stx_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  Entry.Size = static_cast<int64_t>(st.stx_size);
  Entry.Modified = ToLocal(st.stx_mtime);
  if (st.stx_mask & STATX_BTIME) {
    Entry.Created = ToLocal(st.stx_btime);
  } else {
    Entry.Created = ToLocal(Earlier(st.stx_ctime, st.stx_mtime) ? st.stx_ctime : st.stx_mtime);
  }
}

// DirFd is the base for a relative Path, or with AT_EMPTY_PATH and an empty Path the file to
// examine itself.
int StatAt(int DirFd, const char* Path, int Flags, struct statx& st) {
  if (statx(DirFd, Path, Flags, kStatMask, &st) != 0) return LastErrno();
  return 0;
}

}  // namespace

int TPosixFileSystem::Open(const std::string& Path, const TFileOpenRequest& Request, int& Handle) {
  Handle = -1;
  // O_TRUNC is left out on purpose: truncation waits until the lock is held.
  const int access = (Request.ReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC;
  bool created = false;
  int fd = ::open(Path.c_str(), access);
  if (fd < 0 && errno == ENOENT && Request.Create) {
    // O_EXCL makes success mean that this call made the file. The write-permission check, the mode
    // change and the truncation below all depend on knowing that.
    fd = ::open(Path.c_str(), access | O_CREAT | O_EXCL, Request.OwnerOnly ? 0600 : 0666);
    if (fd >= 0) {
      created = true;
    } else if (errno == EEXIST) {
      fd = ::open(Path.c_str(), access);  // someone else created it in between
    }
  }
  if (fd < 0) return LastErrno();

  // The error arrives as an argument, so it is read from errno before close can overwrite it.
  auto fail = [fd](int error) {
    ::close(fd);
    return error;
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(LastErrno());
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  // A file just created is exempt: a umask such as 0222 can strip its write bits although this
  // descriptor may still write to it.
  if (!Request.ReadOnly && !created && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return fail(EACCES);
  // The sharing check comes before any change to the file, so a refused create truncates nothing.
  if (::flock(fd, (Request.Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    return fail(errno == EWOULDBLOCK ? kSharingViolation : LastErrno());
  }
  // The mode is set on the descriptor, so no other name or open can be given the file in between; a
  // file of another owner keeps its mode (it is not ours to change).
  if (Request.Create && Request.OwnerOnly && (st.st_mode & 0777) != 0600 && (created || st.st_uid == ::geteuid()) &&
      ::fchmod(fd, 0600) != 0) {
    return fail(LastErrno());
  }
  if (Request.Create && !created && st.st_size != 0 && ::ftruncate(fd, 0) != 0) return fail(LastErrno());
  // Set only here, so each earlier return leaves Handle at -1 with no descriptor left open.
  Handle = fd;
  return 0;
}

int TPosixFileSystem::Close(int Handle) {
  // On Linux the descriptor is released even when close reports EINTR.
  if (::close(Handle) != 0 && errno != EINTR) return LastErrno();
  return 0;
}

// Repeats pread until Count bytes have arrived or the file ends. With 100 bytes left in the file
// and Count 300, the first call gives 100, the next gives 0, and the result is success with Done
// at 100.
int TPosixFileSystem::ReadAt(int Handle, void* Buffer, int64_t Count, int64_t Offset, int64_t& Done) {
  Done = 0;
  if (Count < 0 || Offset < 0) return EINVAL;
  auto* out = static_cast<char*>(Buffer);
  while (Done < Count) {
    const ssize_t n = ::pread(Handle, out + Done, static_cast<size_t>(Count - Done), Offset + Done);
    if (n < 0) {
      // Interrupted before anything moved: the same range is asked for again.
      if (errno == EINTR) continue;
      return LastErrno();
    }
    if (n == 0) break;  // end of file
    Done += n;
  }
  return 0;
}

// Continues after short writes. On failure Done still tells how many bytes were written before it.
int TPosixFileSystem::WriteAt(int Handle, const void* Buffer, int64_t Count, int64_t Offset, int64_t& Done) {
  Done = 0;
  if (Count < 0 || Offset < 0) return EINVAL;
  const auto* in = static_cast<const char*>(Buffer);
  while (Done < Count) {
    const ssize_t n = ::pwrite(Handle, in + Done, static_cast<size_t>(Count - Done), Offset + Done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastErrno();
    }
    // No progress without an error would otherwise repeat forever.
    if (n == 0) return ENOSPC;
    Done += n;
  }
  return 0;
}

int TPosixFileSystem::WriteGatherAt(int Handle, const TWritePiece* Pieces, int PieceCount, int64_t Offset,
                                    int64_t& Done) {
  Done = 0;
  if (PieceCount < 0 || Offset < 0) return EINVAL;
  for (int i = 0; i < PieceCount; ++i) {
    if (Pieces[i].Count < 0) return EINVAL;
  }
  // A short write leaves the rest of a piece: the next call starts inside it.
  int piece = 0;
  // Bytes of the current piece already written. Together with piece it marks the same place as
  // Done does in the joined data.
  int64_t into = 0;
  constexpr int MaxVectors = 1024;  // IOV_MAX on Linux
  struct iovec vectors[MaxVectors];
  while (true) {
    // Steps over finished pieces and empty ones. Past this loop the current piece has bytes left,
    // so the vector list below gets at least one entry.
    while (piece < PieceCount && into == Pieces[piece].Count) {
      ++piece;
      into = 0;
    }
    if (piece == PieceCount) return 0;
    int count = 0;
    // More than MaxVectors pieces take several rounds, each starting where the last one stopped.
    for (int i = piece; i < PieceCount && count < MaxVectors; ++i) {
      const int64_t skip = i == piece ? into : 0;
      if (Pieces[i].Count == skip) continue;
      vectors[count].iov_base = const_cast<char*>(static_cast<const char*>(Pieces[i].Bytes) + skip);
      vectors[count].iov_len = static_cast<size_t>(Pieces[i].Count - skip);
      ++count;
    }
    const ssize_t n = ::pwritev(Handle, vectors, count, Offset + Done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastErrno();
    }
    if (n == 0) return ENOSPC;
    Done += n;
    // Moves piece and into forward by what was written. With pieces of 100 and 50 bytes and 120
    // written, the first step takes 100 and goes on to the second piece, the next takes 20; the
    // following call then writes its last 30 bytes at Offset + 120.
    for (int64_t left = n; left > 0;) {
      const int64_t step = std::min(left, Pieces[piece].Count - into);
      into += step;
      left -= step;
      // A piece finished by the very last byte stays current, as there may be no piece after it;
      // the loop at the top of the next round steps over it.
      if (into == Pieces[piece].Count && left > 0) {
        ++piece;
        into = 0;
      }
    }
  }
}

int TPosixFileSystem::GetSize(int Handle, int64_t& Size) {
  Size = 0;
  struct stat st {};
  if (::fstat(Handle, &st) != 0) return LastErrno();
  Size = static_cast<int64_t>(st.st_size);
  return 0;
}

int TPosixFileSystem::SetSize(int Handle, int64_t Size) {
  if (Size < 0) return EINVAL;
  while (::ftruncate(Handle, static_cast<off_t>(Size)) != 0) {
    if (errno != EINTR) return LastErrno();
  }
  return 0;
}

int TPosixFileSystem::Flush(int Handle) {
  if (::fsync(Handle) != 0) return LastErrno();
  return 0;
}

int TPosixFileSystem::GetTimes(int Handle, TLocalDateTime& Created, TLocalDateTime& Modified) {
  struct statx st {};
  // The empty path with AT_EMPTY_PATH examines the open file itself, so the answer holds even if
  // its name has since been changed or removed.
  if (int error = StatAt(Handle, "", AT_EMPTY_PATH, st)) return error;
  TFileEntry entry;
  FillEntry(st, entry);
  Created = entry.Created;
  Modified = entry.Modified;
  return 0;
}

namespace {

// Shared by locking and unlocking; Type chooses which. A Length of 0 is refused because fcntl
// takes it to mean everything up to the end of the file, however far it grows.
int RangeLock(int Handle, short Type, int64_t Offset, int64_t Length) {
  if (Offset < 0 || Length <= 0) return EINVAL;
  struct flock lock {};
  lock.l_type = Type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(Offset);
  lock.l_len = static_cast<off_t>(Length);
  lock.l_pid = 0;  // required for open-file-description locks
  if (::fcntl(Handle, F_OFD_SETLK, &lock) != 0) {
    // Systems may report a conflict as EACCES or EAGAIN; callers see only EAGAIN.
    return errno == EACCES ? EAGAIN : LastErrno();
  }
  return 0;
}

}  // namespace

int TPosixFileSystem::LockRange(int Handle, int64_t Offset, int64_t Length) {
  const int error = RangeLock(Handle, F_WRLCK, Offset, Length);
  // The kernel gives write locks only to descriptors open for writing: a read-only one takes a read
  // lock. Asking first would cost a system call on every lock.
  if (error == EBADF) {
    const int mode = ::fcntl(Handle, F_GETFL);
    // An invalid descriptor gives EBADF as well. F_GETFL then fails too, mode is -1, and the first
    // error is returned.
    if (mode >= 0 && (mode & O_ACCMODE) == O_RDONLY) return RangeLock(Handle, F_RDLCK, Offset, Length);
  }
  return error;
}

int TPosixFileSystem::UnlockRange(int Handle, int64_t Offset, int64_t Length) {
  return RangeLock(Handle, F_UNLCK, Offset, Length);
}

// The view begins at offset 0 and outlives the closing of Handle. It stays until UnmapStart is
// called with the same address and Length.
int TPosixFileSystem::MapStart(int Handle, int64_t Length, const void*& Address) {
  Address = nullptr;
  if (Length <= 0) return EINVAL;
  void* view = ::mmap(nullptr, static_cast<size_t>(Length), PROT_READ, MAP_SHARED, Handle, 0);
  if (view == MAP_FAILED) return LastErrno();
  Address = view;
  return 0;
}

int TPosixFileSystem::UnmapStart(const void* Address, int64_t Length) {
  if (Address == nullptr) return 0;
  return ::munmap(const_cast<void*>(Address), static_cast<size_t>(Length)) == 0 ? 0 : LastErrno();
}

int TPosixFileSystem::Rename(const std::string& From, const std::string& To) {
  if (::renameat2(AT_FDCWD, From.c_str(), AT_FDCWD, To.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // These two mean that the flag or the call is unsupported. Anything else, EEXIST included, is
  // the final answer.
  if (errno != EINVAL && errno != ENOSYS) return LastErrno();
  // A file system without the no-replace flag: check first (a narrow window remains).
  struct stat st {};
  // lstat does not follow links, so a dangling link at To also counts as existing.
  if (::lstat(To.c_str(), &st) == 0) return EEXIST;
  if (::rename(From.c_str(), To.c_str()) != 0) return LastErrno();
  return 0;
}

int TPosixFileSystem::Remove(const std::string& Path) {
  if (::unlink(Path.c_str()) != 0) return LastErrno();
  return 0;
}

// Entry is reset first, so a failure leaves defaults rather than old values. Links are followed:
// the entry describes their target.
int TPosixFileSystem::Stat(const std::string& Path, TFileEntry& Entry) {
  Entry = TFileEntry{};
  if (Path.empty()) return ENOENT;
  struct statx st {};
  if (int error = StatAt(AT_FDCWD, Path.c_str(), 0, st)) return error;
  FillEntry(st, Entry);
  return 0;
}

int TPosixFileSystem::List(const std::string& Folder, std::vector<TFileEntry>& Entries) {
  Entries.clear();
  DIR* dir = ::opendir(Folder.empty() ? "." : Folder.c_str());
  if (dir == nullptr) return LastErrno();
  // Owned by dir and released by closedir, so it must not be closed separately. Examining names
  // relative to it avoids building full paths.
  const int dirFd = ::dirfd(dir);
  for (;;) {
    // readdir gives null both at the end and on failure, and only errno tells them apart. It is
    // cleared on each round because a failed StatAt leaves its own value there.
    errno = 0;
    const dirent* item = ::readdir(dir);
    if (item == nullptr) break;
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    struct statx st {};
    // An entry that cannot be examined (a dangling link, one deleted meanwhile) is left out.
    if (StatAt(dirFd, item->d_name, 0, st) != 0) continue;
    TFileEntry entry;
    FillEntry(st, entry);
    entry.Name = name;
    Entries.push_back(std::move(entry));
  }
  // Saved before closedir can change it: 0 after a complete listing. After a read failure, Entries
  // keeps what was gathered so far.
  const int error = errno;
  ::closedir(dir);
  return error;
}

int TPosixFileSystem::MakeFolder(const std::string& Path) {
  if (::mkdir(Path.c_str(), 0777) != 0) return LastErrno();
  return 0;
}

int TPosixFileSystem::RemoveFolder(const std::string& Path) {
  if (::rmdir(Path.c_str()) != 0) return LastErrno();
  return 0;
}

// Built on the first call; the language makes that initialization happen once even when threads
// race to it.
TFileSystem& PosixFileSystem() {
  static TPosixFileSystem fileSystem;
  return fileSystem;
}

}  // namespace platform
