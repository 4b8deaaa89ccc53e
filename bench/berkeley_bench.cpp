// A 100 MB local mailbox of 20,000 generated messages: opening and reading it,
// fetching every envelope, and flipping one flag with a check (a rewrite),
// against Python's mailbox module doing the same read and rewrite, and against
// `cat file > /dev/null` as the floor. Prints seconds and ratios.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/drivers/berkeley/berkeley_driver.h"
#include "mailaccess/drivers/dummy/dummy_driver.h"

namespace {

double seconds_of(void (*work)(const std::string&), const std::string& path) {
  auto start = std::chrono::steady_clock::now();
  work(path);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs program in a child with standard output pointed at /dev/null, waits for it and returns the
// raw wait status; the child exits with 127 if execv returns.
int run(const char* program, const char* const* argv) {
  pid_t child = fork();
  if (child == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execv(program, const_cast<char* const*>(argv));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

// Writes 20,000 messages, each a From line, five header lines, a blank line, 68 body lines of 73
// bytes (72 x and a newline, 4,964 bytes) and a closing blank line. The output is the same on
// every call, so both copies start alike.
void generate(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  std::string line(72, 'x');
  line += '\n';
  for (int n = 1; n <= 20000; ++n) {
    out << "From sender" << n << "@example.org Sun Dec 14 09:05:03 1997\n"
        << "From: Sender " << n << " <sender" << n << "@example.org>\nTo: you@example.org\n"
        << "Subject: generated message " << n << "\nDate: Sun, 14 Dec 1997 09:05:03 +0100\n"
        << "Message-ID: <" << n << "@example.org>\n\n";
    for (int i = 0; i < 68; ++i) out << line;
    out << "\n";
  }
}

void cat_file(const std::string& path) {
  const char* argv[] = {"/bin/cat", path.c_str(), nullptr};
  run("/bin/cat", argv);
}

// Shared by our_read, our_envelopes and our_flag: our_read must run first to set it, and main
// closes it between phases.
MAIL_STREAM* stream;

void our_read(const std::string& path) {
  stream = mail_open(nullptr, path.c_str(), OP_SILENT, nullptr);
}

void our_envelopes(const std::string&) {
  // Message numbers run from 1, so the loop covers 1 to nmsgs inclusive.
  for (uint32_t n = 1; n <= stream->nmsgs; ++n) mail_fetchstructure_full(stream, n, nullptr, 0);
}

void our_flag(const std::string&) {
  // The flag goes on message number 10000, given as a sequence string; the check that follows
  // writes the change back to the file, which is the timed rewrite.
  berkeley_setflag(stream, "10000", "\\Flagged", 0);
  mail_check_mailbox(stream);
}

const char* kPythonRead = "import mailbox,sys\nb=mailbox.mbox(sys.argv[1])\nfor m in b: m['Subject']\n";
const char* kPythonFlag =
    "import mailbox,sys\nb=mailbox.mbox(sys.argv[1])\nb.lock()\nk=b.keys()[10000]\nm=b[k]\nm.add_flag('F')\n"
    "b[k]=m\nb.flush()\nb.unlock()\n";

std::string python_code;
// python_code is run with -c, and path becomes sys.argv[1].
void python(const std::string& path) {
  const char* argv[] = {"/usr/bin/python3", "-c", python_code.c_str(), path.c_str(), nullptr};
  run("/usr/bin/python3", argv);
}

}  // namespace

int main() {
  mail_register_driver(&berkeley_driver);
  mail_register_driver(&dummy_driver);
  // mkdtemp replaces the XXXXXX in place, so the name must be a writable array.
  char dir[] = "/tmp/mivo-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::string ours = std::string(dir) + "/ours", theirs = std::string(dir) + "/theirs";
  generate(ours);
  // A second copy, so that Python reads and rewrites a file that our open and flag change have not
  // touched.
  generate(theirs);
  double cat = seconds_of(cat_file, ours);
  double first_open = seconds_of(our_read, ours);  // adds UIDs and status lines: a whole rewrite
  // Closed, so that the next timed open meets a file that already has its UIDs and status lines.
  mail_close_stream(stream, 0);
  double read = seconds_of(our_read, ours);
  double envelopes = seconds_of(our_envelopes, ours);
  double flag = seconds_of(our_flag, ours);
  mail_close_stream(stream, 0);
  python_code = kPythonRead;
  double py_read = seconds_of(python, theirs);
  python_code = kPythonFlag;
  double py_flag = seconds_of(python, theirs);
  // Opening at the end (ios::ate) makes tellg the size in bytes; 1e6 bytes count as one MB.
  std::printf("mailbox: 20000 messages, %.1f MB\n", double(std::ifstream(ours, std::ios::ate).tellg()) / 1e6);
  std::printf("cat > /dev/null            %7.3f s\n", cat);
  std::printf("first open (adds UIDs)     %7.3f s  %6.1f x cat\n", first_open, first_open / cat);
  std::printf("open and read              %7.3f s  %6.1f x cat  %6.2f x python read (%.3f s)\n", read, read / cat,
              read / py_read, py_read);
  std::printf("fetch every envelope       %7.3f s  %6.1f x cat\n", envelopes, envelopes / cat);
  std::printf("flip a flag and check      %7.3f s  %6.1f x cat  %6.2f x python flag+flush (%.3f s)\n", flag,
              flag / cat, flag / py_flag, py_flag);
  // The error_code form of remove_all reports a failure there instead of throwing.
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
