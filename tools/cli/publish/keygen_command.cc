// urlskip db keygen: a new signing key pair for `db publish` and `db fetch`.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/cli/common/checked_output.h"
#include "tools/cli/common/messages.h"
#include "tools/cli/common/option_parser.h"
#include "tools/cli/common/version.h"
#include "tools/cli/publish/publish_commands.h"
#include "tools/dbtools/text_escape.h"
#include "tools/publish/digest.h"
#include "tools/publish/signing_keys.h"

namespace urlskip::cli {
namespace {

const char kKeygenUsage[] =
    "usage: urlskip db keygen -o NAME\n"
    "\n"
    "Writes a new Ed25519 signing key pair: NAME.key, the secret key (mode 0600, never\n"
    "printed), and NAME.pub, the public key that nodes give to 'urlskip db fetch --pubkey'.\n"
    "Both are in minisign's formats: 'minisign -V -p NAME.pub -m FILE' verifies what\n"
    "'urlskip db publish' signs, and a key made by 'minisign -G -W' signs as well. Existing\n"
    "files are never overwritten.\n"
    "\n"
    "options:\n"
    "  -o, --output NAME   the key files' path without .key and .pub\n"
    "  -h, --help          show this text\n"
    "\n"
    "Exit status: 0 written, 1 a file exists or cannot be written, 2 usage error, 4 output\n"
    "lost.\n";

// Returns the exit status, so that callers can report and leave in one statement.
int fail(const std::string& message) {
  std::fprintf(stderr, "urlskip db keygen: %s\n", message.c_str());
  return kExitFailure;
}

// Writes `text` to `path`, which must not exist, so that `path` is either absent or whole:
// a temporary file is written and flushed, then linked to `path` (which fails if it exists).
bool writeExclusive(const std::string& path, const std::string& text, mode_t mode,
                    std::string* error) {
  // The temporary file sits beside its target because a hard link cannot cross file systems.
  const std::string temporary = path + ".tmp." + std::to_string(::getpid());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    *error = "cannot create " + dbtools::quoteText(temporary) + ": " + std::strerror(errno);
    return false;
  }
  // open() reduces the mode by the umask; fchmod sets it exactly. Under umask 077, a requested
  // 0644 would otherwise end up as 0600.
  bool good = ::fchmod(fd, mode) == 0;
  size_t done = 0;
  // write() may take only part of the text, so the loop goes on from `done`; EINTR means nothing
  // was written and the call is repeated.
  while (good && done < text.size()) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) good = false;
    if (wrote > 0) done += static_cast<size_t>(wrote);
  }
  good = good && ::fsync(fd) == 0;
  // close() stands on the left so that it runs even after an earlier failure; the other way round,
  // the descriptor would stay open.
  good = ::close(fd) == 0 && good;
  if (!good) {
    *error = "cannot write " + dbtools::quoteText(temporary) + ": " + std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
  }
  // link() fails with EEXIST when the name is taken, even by a dangling symbolic link, whereas
  // rename() would replace the file there.
  const bool linked = ::link(temporary.c_str(), path.c_str()) == 0;
  // Saved at once, since the unlink that follows may change errno.
  const int linkError = errno;
  ::unlink(temporary.c_str());
  if (!linked) {
    *error = linkError == EEXIST
                 ? dbtools::quoteText(path) + " exists; not overwriting it"
                 : "cannot create " + dbtools::quoteText(path) + ": " + std::strerror(linkError);
    return false;
  }
  return true;
}

}  // namespace

int runDbKeygenCommand(int argc, char** argv) {
  std::string name;
  ArgumentParser parser("db keygen");
  parser.value("output", &name, 'o');
  if (!parser.parse(argc, argv)) return kExitUsage;
  if (parser.helpRequested()) {
    writeOut(kKeygenUsage);
    return 0;
  }
  if (parser.versionRequested()) {
    writeOut(versionText());
    return 0;
  }
  if (!parser.operands().empty()) return parser.usageError("unexpected operand");
  if (name.empty()) return parser.usageError("no output name given (-o NAME)");
  if (!publish::startSodium()) return fail("cannot start libsodium");

  const std::string secretPath = name + ".key";
  const std::string publicPath = name + ".pub";
  // Reports a taken name before a key is generated. It is an early answer only: a file that
  // appears after this test is still caught by the link in writeExclusive. lstat also sees a
  // symbolic link whose target is gone.
  for (const std::string& path : {secretPath, publicPath}) {
    struct stat info;
    if (::lstat(path.c_str(), &info) == 0) {
      return fail(dbtools::quoteText(path) + " exists; not overwriting it");
    }
  }
  publish::SecretKey key;
  publish::generateKeyPair(&key);
  std::string secretText = publish::secretKeyFileText(key);
  std::string error;
  const bool wroteSecret = writeExclusive(secretPath, secretText, 0600, &error);
  // Wiped before the result is looked at, so that the success and the failure path both clear this
  // copy of the secret key. sodium_memzero is used because a plain memset on memory not read again
  // may be optimised away.
  sodium_memzero(secretText.data(), secretText.size());
  if (!wroteSecret) return fail(error);
  // The pair is written secret key first. If the public half fails, the secret file just created
  // is removed, so a failed run does not leave half a pair that would block the next attempt under
  // the same name.
  if (!writeExclusive(publicPath, publish::publicKeyFileText(key.publicKey()), 0644, &error)) {
    ::unlink(secretPath.c_str());
    return fail(error);
  }
  writeOut("wrote " + dbtools::quoteText(secretPath) + " (secret: keep it private) and " +
           dbtools::quoteText(publicPath) + " (key id " + publish::keyIdText(key.keyId) + ")\n");
  return 0;
}

}  // namespace urlskip::cli
