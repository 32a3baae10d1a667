#pragma once
// A file written whole or not at all. The target's folder is opened once, when the OutputFile
// is made, and everything after happens in that folder whatever becomes of its path: the new
// file is made there unnamed, given a short temporary name and renamed over the target by
// Commit. Without Commit nothing on disk changes and no temporary is left. Standard output
// ("-") and any path to an already open descriptor (/dev/stdout, /dev/fd/N), a pipe or a
// device are written into as they are, never replaced.
//
// Where the file system has no unnamed files (vfat, NFS, CIFS) the new file has its temporary
// name (".cf" and six letters) from the start. It is removed when the OutputFile is destroyed,
// and on every signal that ends a process and is sent to one (SIGTERM, SIGINT, SIGHUP,
// SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ), whose default action then
// ends the process as it would have (a signal the process ignores or handles itself is left
// as it is). Nothing can remove it after SIGKILL or a crash. A write past the file size limit
// (ulimit -f) does not end the process: it fails, "file size limit reached", as others do.
#include <sys/stat.h>

#include <cstddef>
#include <string>

class OutputFile {
 public:
  // path exactly as given (bytes). Follows symbolic links as cp does and checks, before any
  // byte is written, that the target can be replaced: the folder can be written, the new file
  // can take the old one's mode, and a sticky folder lets this user replace its file. Throws
  // Exception "Cannot save PATH: REASON".
  explicit OutputFile(const std::string& path);
  // A file that goes with the picture beside (its world file): name, in the folder beside is
  // made in, whatever links led there and whatever became of its path since. Checked as the
  // other is; named in messages by beside's Path() with its last part replaced by name.
  OutputFile(const OutputFile& beside, const std::string& name);
  ~OutputFile();  // cancels unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Every byte, or Exception "Cannot save PATH: REASON".
  void Write(const char* data, std::size_t size);
  // Makes the new file the target, in the folder that was opened, and syncs it and the folder
  // to the disk. The replaced file's owner and group are kept where the caller may give them
  // (a user who may not keeps the new file as their own), its mode always. Throws as Write
  // does; a failure to sync the folder is reported although the new file is in place.
  void Commit();
  // Whether it writes into a stream (standard output, a pipe, a device): then what was
  // written stays written whatever happens after.
  bool IsStream() const;
  // The path the file is made at: the path as given, each symbolic link on the way replaced
  // by where it leads (a relative target from the link's folder); empty for a stream.
  const std::string& Path() const { return resolved_; }
  // The new file's descriptor, open for reading and writing (a stream's for writing only), for
  // a writer that must seek in what it writes (GDAL's GeoTIFF). Stays the OutputFile's own.
  int Descriptor() const { return fd_; }

 private:
  // Follows path, looked up from base, to the file to replace, and opens what is written.
  void Open(int base, const std::string& path);
  [[noreturn]] void Fail(int error) const;
  [[noreturn]] void Fail(const std::string& reason) const;
  // Opens the folder of path (looked up from base) and takes its last part as name_; 0 or
  // the errno that stopped it.
  int OpenFolder(int base, const std::string& path);
  void RefusePlantedLink(const struct stat& link) const;
  void RefuseStickyFolder() const;
  void OpenStream(const struct stat& examined);
  void OpenTemporary();
  void OpenNamedTemporary();
  void KeepOwnerAndMode();
  void SyncFolder() const;
  void Close();  // removes the temporary, if named, and closes what was opened

  std::string shown_;      // the path as given, for messages
  std::string resolved_;   // Path()
  std::string name_;       // the target's name in folder_
  std::string temporary_;  // the new file's name in folder_ while it has one
  struct stat old_ {};     // the replaced file's owner, group and mode
  int folder_ = -1;        // the target's folder, opened once
  int fd_ = -1;
  int pending_ = -1;  // where the signal handlers find temporary_, or -1
  bool owned_ = false;
  bool stream_ = false;
  bool replacing_ = false;
  bool committed_ = false;
};
