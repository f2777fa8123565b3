/*
 * Exercises the store of shared answers: byte-exact content, seals, single use of ids, and what
 * closing does. Counting this process's open memory files before and after shows whether
 * descriptors are really released.
 */
#include "shell/shared_answers.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "test_support.h"

namespace zentrova::shell {
namespace {

// Memory files of answers this process still holds open.
int answer_files() { return test::open_memory_files("zentrova-shared-answer"); }

// Reads by explicit offset, so the descriptor's own position does not matter. A failed read ends
// the loop and leaves a shorter string, which then fails the comparison.
std::string read_all(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return "<no stat>";
  std::string out(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t at = 0;
  ssize_t n;
  while (at < out.size() && (n = pread(fd, out.data() + at, out.size() - at, static_cast<off_t>(at))) > 0)
    at += static_cast<std::size_t>(n);
  out.resize(at);
  return out;
}

TEST(SharedAnswers, AnAnswerIsCollectedOnceByteExactFromSealedMemory) {
  SharedAnswers answers;
  std::string bytes(5 << 20, '\0');
  // The values run 0, 7, 14 up to 252, then wrap to 3, covering all 256 byte values, zero
  // included, so treating the answer as text would show.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7) & 255);
  auto ticket = answers.put(bytes);
  ASSERT_TRUE(ticket);
  EXPECT_EQ(ticket->length, bytes.size());
  EXPECT_EQ(ticket->id.size(), 32u);
  auto other = answers.put("second");
  ASSERT_TRUE(other);
  EXPECT_NE(other->id, ticket->id);
  EXPECT_EQ(answers.waiting(), 2u);

  auto fd = answers.take(ticket->id);
  ASSERT_TRUE(fd);
  EXPECT_EQ(read_all(fd->get()), bytes);
  // Neither the bytes nor the size can change under the reader.
  EXPECT_EQ(fcntl(fd->get(), F_GET_SEALS) & (F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL),
            F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
  // The descriptor was opened for writing, so it is the seal that makes this fail.
  EXPECT_EQ(pwrite(fd->get(), "x", 1, 0), -1);
  EXPECT_EQ(ftruncate(fd->get(), 1), -1);
  EXPECT_EQ(mmap(nullptr, 4096, PROT_WRITE, MAP_SHARED, fd->get(), 0), MAP_FAILED);

  // The id is single-use; one never given is unknown.
  EXPECT_EQ(answers.take(ticket->id).error(), SharedAnswerError::unknown);
  EXPECT_EQ(answers.take("0123").error(), SharedAnswerError::unknown);
  EXPECT_EQ(answers.take("").error(), SharedAnswerError::unknown);
  // The failed calls took nothing: "second" still waits.
  EXPECT_EQ(answers.waiting(), 1u);
}

TEST(SharedAnswers, ThePageGoingFreesWhatWaitsAndRefusesMore) {
  // Counts are compared with this baseline, so files already open do not matter.
  int before = answer_files();
  auto answers = std::make_unique<SharedAnswers>();
  auto first = answers->put(std::string(1 << 20, 'a'));
  auto collected = answers->put("b");
  ASSERT_TRUE(first && collected);
  EXPECT_EQ(answer_files(), before + 2);
  {
    // `fd` ends with this block, which closes the file before the next count.
    auto fd = answers->take(collected->id);
    ASSERT_TRUE(fd);
  }
  EXPECT_EQ(answer_files(), before + 1);  // freed once collected and read
  answers->close();
  EXPECT_EQ(answer_files(), before);
  // The closed flag is checked before the lookup, so an id that was valid answers `gone`, not
  // `unknown`.
  EXPECT_EQ(answers->take(first->id).error(), SharedAnswerError::gone);
  EXPECT_EQ(answers->put("late").error(), SharedAnswerError::gone);
  // The refused answer left no file behind, as the closed check comes before one is created.
  EXPECT_EQ(answer_files(), before);
}

}  // namespace
}  // namespace zentrova::shell
