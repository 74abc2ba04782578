// What the Windows backend does of its own: how the console device splits a write for a console
// and for a pipe, and how many worker threads a 32-bit process can hold at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/Event.h"
#include "platform/system/Thread.h"
#include "platform/system/win32/ConsoleWrite.h"

namespace farm::platform {
namespace {

using win32::MaxConsolePiece;
using win32::WriteInPieces;

constexpr std::size_t KiB = 1024;

// A write routine that records what it was handed and takes at most Take bytes of each piece.
struct TRecordingWrite {
  std::size_t Take;
  std::vector<std::string_view> Handed;  // every call's piece, as offered
  std::string Taken;                     // what the calls took, in order

  DWORD operator()(const char* data, DWORD size, DWORD& written) {
    Handed.emplace_back(data, size);
    written = static_cast<DWORD>(std::min<std::size_t>(size, Take));
    Taken.append(data, written);
    return ERROR_SUCCESS;
  }
};

std::string Pattern(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    data[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  }
  return data;
}

struct TSplitCase {
  const char* Name;
  bool Console;
  std::size_t Size;
  std::size_t Take;  // how much the handle takes of each write
  std::size_t Calls;
  std::size_t LargestPiece;
};

const TSplitCase SplitCases[] = {
    {"console, a drain's 1 MiB", true, 1024 * KiB, SIZE_MAX, 32, 32 * KiB},
    {"console, one byte over a piece", true, 32 * KiB + 1, SIZE_MAX, 2, 32 * KiB},
    {"console, less than a piece", true, 100, SIZE_MAX, 1, 100},
    {"console, partial writes of 10000 bytes", true, 100 * KiB, 10000, 11, 32 * KiB},
    {"pipe or file, a drain's 1 MiB whole", false, 1024 * KiB, SIZE_MAX, 1, 1024 * KiB},
    {"pipe or file, 200 KiB whole", false, 200 * KiB, SIZE_MAX, 1, 200 * KiB},
    {"pipe, partial writes resumed", false, 200 * KiB, 64 * KiB, 4, 200 * KiB},
};

TEST(ConsoleWrite, ConsolesGetPiecesPipesAndFilesWholeWrites) {
  for (const TSplitCase& c : SplitCases) {
    SCOPED_TRACE(c.Name);
    const std::string data = Pattern(c.Size);
    TRecordingWrite write{c.Take, {}, {}};
    ASSERT_EQ(WriteInPieces(data, c.Console, write), static_cast<DWORD>(ERROR_SUCCESS));
    // Everything once, in order, each piece offered from where the last write stopped.
    EXPECT_TRUE(write.Taken == data);
    EXPECT_EQ(write.Handed.size(), c.Calls);
    std::size_t offset = 0;
    std::size_t largest = 0;
    for (const std::string_view piece : write.Handed) {
      EXPECT_EQ(piece.data(), data.data() + offset);
      if (c.Console) {
        EXPECT_LE(piece.size(), MaxConsolePiece);
      }
      largest = std::max(largest, piece.size());
      offset += std::min(piece.size(), c.Take);
    }
    EXPECT_EQ(largest, c.LargestPiece);
  }
}

TEST(ConsoleWrite, AFailedOrEmptyWriteEndsTheWrite) {
  const std::string data = Pattern(100 * KiB);
  int calls = 0;
  // The second piece fails: its error comes back and nothing more is tried.
  EXPECT_EQ(WriteInPieces(data, true,
                          [&calls](const char*, DWORD size, DWORD& written) -> DWORD {
                            written = size;
                            return ++calls == 2 ? ERROR_NO_DATA : ERROR_SUCCESS;
                          }),
            static_cast<DWORD>(ERROR_NO_DATA));
  EXPECT_EQ(calls, 2);
  // Success without a byte taken would repeat for ever.
  EXPECT_EQ(WriteInPieces(data, false,
                          [](const char*, DWORD, DWORD& written) -> DWORD {
                            written = 0;
                            return ERROR_SUCCESS;
                          }),
            static_cast<DWORD>(ERROR_WRITE_FAULT));
}

// A thread that waits until it is let go.
class TWaitingThread final : public TThread {
 public:
  TWaitingThread(TEvent& go, TEvent& started) : FGo(go), FStarted(started) { Start(); }
  ~TWaitingThread() override { WaitFor(); }

 protected:
  void Execute() override {
    FStarted.Set();
    FGo.Wait();
  }

 private:
  TEvent& FGo;
  TEvent& FStarted;
};

// A thousand threads at once: with the program header's 2 MiB stack reserve for each, fewer than
// 500 fit in a 32-bit process (and fewer than 1000 even with the 4 GiB of a large-address-aware
// one), whatever little of their stacks they use.
TEST(Thread, AThousandThreadsLiveAtOnce) {
  constexpr int Count = 1000;
  TEvent go;
  std::vector<std::unique_ptr<TEvent>> started;
  std::vector<std::unique_ptr<TWaitingThread>> threads;
  started.reserve(Count);
  threads.reserve(Count);
  try {
    for (int i = 0; i < Count; ++i) {
      started.push_back(std::make_unique<TEvent>());
      threads.push_back(std::make_unique<TWaitingThread>(go, *started.back()));
    }
  } catch (const std::exception& failure) {
    ADD_FAILURE() << "thread " << threads.size() + 1 << " of " << Count << ": " << failure.what();
  }
  // Every thread made is running before any is let go.
  for (std::size_t i = 0; i < threads.size(); ++i) {
    started[i]->Wait();
  }
  go.Set();
  EXPECT_EQ(threads.size(), static_cast<std::size_t>(Count));
  threads.clear();
}

}  // namespace
}  // namespace farm::platform
