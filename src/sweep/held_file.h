// A file of the area held by the folder it was walked in: velmor-sweep
// walks first and acts later, and between the two any folder of the area may
// be swapped for a link to somewhere else. So each file is reached again
// folder by folder without following a link, told by its device and inode
// (not its path), and moved relative to the folder that was opened.
#pragma once

#include <sys/types.h>

#include <string>

namespace velmor {

// Which file the walk found: RELATIVE is its path below ROOT (a folder the
// sweep was given, followed as it was named); its parts are never links.
struct WalkedIdentity {
  std::string root;
  std::string relative;
  dev_t dev = 0;
  ino_t ino = 0;
};

enum class Hold {
  Same,      // the file the walk found, open
  Gone,      // nothing is at its path any more
  Replaced,  // something else is: another file, a link, a folder made a link
};

// The folder the file was found in and the file, both open.
class HeldWalkedFile {
 public:
  HeldWalkedFile() = default;
  HeldWalkedFile(const HeldWalkedFile&) = delete;
  HeldWalkedFile& operator=(const HeldWalkedFile&) = delete;
  ~HeldWalkedFile();
  int dir = -1;
  int file = -1;
  std::string name;  // within dir
};

// Opens ROOT, then each folder below it with O_DIRECTORY | O_NOFOLLOW, then
// the file with O_NOFOLLOW, and compares its device and inode with the
// walk's. HELD keeps the folder and the file open whatever the answer.
Hold HoldWalked(const WalkedIdentity& walked, HeldWalkedFile* held);

enum class Moved {
  Moved,     // *TO names where it went
  Replaced,  // the held folder's entry is no longer the walked file; it stays
  Failed,    // it stays where it was (or, when it could not be put back, under
             // a hidden name beside it; *TO says which)
};

// Moves the held file, which must be the walked one, into the folder
// BADSUB below BADDIR (made as needed, folder by folder, never through a
// link), under its own name or the first numbered one that is free, never
// replacing a file there. The entry is first renamed to a name of its own
// inside the held folder and checked to be the walked file there, so that
// neither a swapped folder nor a file put in its place is moved instead.
// Within one file system it is renamed into BADDIR; across file systems it
// is copied from the held file, synced, and then removed. *TO is the path in
// BADDIR (or, on a failure, the hidden name it was left under, if any).
Moved MoveHeld(const HeldWalkedFile& held, const WalkedIdentity& walked, const std::string& badDir,
               const std::string& badSub, std::string* to);

}  // namespace velmor
