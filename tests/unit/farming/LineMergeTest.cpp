// TLineMerge on its own: channels filled on the test's thread, then drained, over a scripted
// console. The merge finds a waiting channel by the chunk its head waits for, mostly in a slot of
// that chunk, and in a heap where two waiting chunks share a slot: every layout must still come
// out in chunk order, each report after its own chunk's line.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "FakeConsole.h"
#include "FarmOutput.h"
#include "farming/LineChannel.h"
#include "farming/LineMerge.h"
#include "farming/Seams.h"

namespace farm::farming {
namespace {

using support::Joined;
using support::TFakeConsole;

std::string HandOut(std::int64_t chunk) {
  return "hand-out " + std::to_string(chunk);
}

std::string Report(std::int64_t chunk) {
  return "report " + std::to_string(chunk);
}

// Channels that hold, each in its own order, the chunks the layout gives them: each chunk's
// hand-out line followed by its report. Nobody waits for room: the drain state is Gone.
class TMergeFixture {
 public:
  explicit TMergeFixture(const std::vector<std::vector<std::int64_t>>& layout) {
    for (const auto& chunks : layout) {
      FChannels.push_back(std::make_unique<TLineChannel>(FDrainState, 4096, 2));
      for (const std::int64_t chunk : chunks) {
        FChannels.back()->Put(chunk, HandOut(chunk));
        FChannels.back()->Put(TLineChannel::NoChunk, Report(chunk));
      }
    }
  }

  // Lists every channel and drains once: the channels are drained in the order they were listed.
  void ListAllAndDrain() {
    for (const auto& channel : FChannels) {
      channel->Publish();
      if (channel->Disarm()) {
        FMerge.List(*channel);
      }
    }
    FMerge.Drain();
  }

 private:
  std::atomic<TDrainState> FDrainState{TDrainState::Gone};
  std::vector<std::unique_ptr<TLineChannel>> FChannels;
  TLineMerge FMerge;
};

std::string InChunkOrder(std::int64_t chunks) {
  std::vector<std::string> lines;
  for (std::int64_t chunk = 0; chunk < chunks; ++chunk) {
    lines.push_back(HandOut(chunk));
    lines.push_back(Report(chunk));
  }
  return Joined(lines);
}

struct TLayout {
  const char* Name;
  std::vector<std::vector<std::int64_t>> Chunks;
  std::int64_t Count;
};

// The channels of a layout are drained in its order. A layout with no count gets every chunk up
// to its largest: those it leaves out go to a channel drained first, which then waits.
const TLayout Layouts[] = {
    {"one channel", {{0, 1, 2, 3}}, 4},
    {"taken in turn", {{0, 2, 4}, {1, 3, 5}}, 6},
    // 1030 waits first, in the slot that 6 then finds taken: 6 waits in the heap, and comes
    // out before 7, which waits in a slot.
    {"two waiting chunks in one slot", {{1030}, {6}, {0, 1, 2, 3, 4, 5, 7}}, 0},
    // Three chunks of one slot waiting at once, two of them in the heap.
    {"three in one slot", {{2048}, {1024}, {0, 1, 2}}, 0},
    // Slots taken again as soon as they are freed.
    {"slots reused", {{0}, {1024, 2048, 3072}, {1, 1025, 2049}, {2, 1026, 2050}}, 0},
};

TEST(LineMerge, HandOutLinesGoOutInChunkOrderWhereverTheyWait) {
  for (const TLayout& layout : Layouts) {
    SCOPED_TRACE(layout.Name);
    // Every chunk up to the largest, the ones a layout leaves out given to a channel of their own.
    std::vector<std::vector<std::int64_t>> chunks = layout.Chunks;
    std::int64_t count = layout.Count;
    if (count == 0) {
      std::vector<bool> given;
      for (const auto& channel : chunks) {
        for (const std::int64_t chunk : channel) {
          if (chunk >= static_cast<std::int64_t>(given.size())) {
            given.resize(static_cast<std::size_t>(chunk) + 1);
          }
          given[static_cast<std::size_t>(chunk)] = true;
        }
      }
      count = static_cast<std::int64_t>(given.size());
      std::vector<std::int64_t> rest;
      for (std::int64_t chunk = 0; chunk < count; ++chunk) {
        if (!given[static_cast<std::size_t>(chunk)]) {
          rest.push_back(chunk);
        }
      }
      chunks.insert(chunks.begin(), rest);
    }
    TFakeConsole console;
    TMergeFixture merge(chunks);
    merge.ListAllAndDrain();
    EXPECT_TRUE(console.Output() == InChunkOrder(count)) << "out of chunk order";
  }
}

// Chunks dealt at random to channels, some of which begin far ahead of the others, as threads that
// come late to a run.
TEST(LineMerge, RandomDealsComeOutInChunkOrder) {
  std::mt19937 random(20261223);
  for (int round = 0; round < 50; ++round) {
    const int channels = 2 + static_cast<int>(random() % 30);
    const std::int64_t count = 1 + static_cast<std::int64_t>(random() % 6000);
    std::vector<std::vector<std::int64_t>> chunks(static_cast<std::size_t>(channels));
    std::vector<std::int64_t> begins(static_cast<std::size_t>(channels), 0);
    for (std::size_t channel = 1; channel < begins.size(); channel += 2) {
      begins[channel] = static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(count));
    }
    for (std::int64_t chunk = 0; chunk < count; ++chunk) {
      std::size_t channel;
      do {
        channel = random() % begins.size();
      } while (begins[channel] > chunk);
      chunks[channel].push_back(chunk);
    }
    SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(count) + " chunks");
    TFakeConsole console;
    TMergeFixture merge(chunks);
    merge.ListAllAndDrain();
    ASSERT_TRUE(console.Output() == InChunkOrder(count)) << "out of chunk order";
  }
}

// The drain arms each channel it takes from its list before it looks at it: a line that the owner
// puts after the channel's drain then finds the channel armed, and lists it again. Here the line
// comes right after the drain (the seam), from the channel's owner (played by this thread); were
// the channel armed only after its drain, the owner would leave the line unlisted and no drain
// would ever take it (tests/model/farm.pml: NoLineUnannounced, planted fault ARM_AFTER_LOOK).
TEST(LineMerge, AChannelIsArmedBeforeItsDrainSoThatALaterLineListsItAgain) {
  TFakeConsole console;
  std::atomic<TDrainState> drainState{TDrainState::Running};
  TLineChannel channel(drainState, 4096, 2);
  TLineMerge merge;
  channel.Put(TLineChannel::NoChunk, "first");
  channel.Publish();
  ASSERT_TRUE(channel.Disarm());
  ASSERT_TRUE(merge.List(channel));

  static TLineChannel* late;
  static int drained;
  static bool tookArming;
  late = &channel;
  drained = 0;
  tookArming = false;
  TSeams::ChannelDrained.store(+[] {
    if (drained++ == 0) {
      late->Put(TLineChannel::NoChunk, "second");
      late->Publish();
      tookArming = late->Disarm();
    }
  });
  merge.Drain();
  TSeams::ChannelDrained.store(nullptr);
  EXPECT_EQ(console.Output(), Joined({"first"}));
  EXPECT_TRUE(tookArming) << "a line put after its channel's drain found the channel not armed";
  if (tookArming) {
    EXPECT_TRUE(merge.List(channel)) << "the list was not empty after the drain";
  }
  merge.Drain();
  EXPECT_EQ(console.Output(), Joined({"first", "second"}));
}

}  // namespace
}  // namespace farm::farming
