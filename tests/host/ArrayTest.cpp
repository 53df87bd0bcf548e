// The host's arrays: copies share storage until one of them changes.

#include <maya/MIntArray.h>
#include <maya/MPointArray.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

namespace {

const MPointArray kThree{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

TEST(ArrayTest, CopiesShareStorageAndReadingDoesNotSplitThem) {
  const MPointArray original = kThree;
  MPointArray copy = original;
  EXPECT_TRUE(copy.sharesStorageWith(original));

  // Reads through const access, including iteration and comparison.
  const MPointArray& view = copy;
  double sum = 0.0;
  for (const MPoint& p : view) sum += p.x + p.y + p.z;
  EXPECT_EQ(sum, 3.0);
  EXPECT_EQ(view[1], MPoint(0, 1, 0));
  EXPECT_EQ(view.items().size(), 3u);
  EXPECT_EQ(copy, original);
  EXPECT_TRUE(copy.sharesStorageWith(original));

  // Assignment shares too, and moving hands the storage over.
  MPointArray assigned;
  assigned = copy;
  EXPECT_TRUE(assigned.sharesStorageWith(original));
  MPointArray moved = std::move(assigned);
  EXPECT_TRUE(moved.sharesStorageWith(original));
  EXPECT_EQ(moved.length(), 3u);
}

// Every changing call splits the copy it is made on from the others, which keep their points.
TEST(ArrayTest, EachChangeGivesTheChangedCopyItsOwnStorage) {
  struct Change {
    const char* name;
    std::function<void(MPointArray&)> apply;
    unsigned int lengthAfter;
  };
  const Change changes[] = {
      {"append", [](MPointArray& a) { a.append(MPoint(5, 5, 5)); }, 4},
      {"set", [](MPointArray& a) { a.set(MPoint(5, 5, 5), 0); }, 3},
      {"setLength", [](MPointArray& a) { a.setLength(1); }, 1},
      {"setLengthForOverwrite", [](MPointArray& a) { a.setLengthForOverwrite(5); }, 5},
      {"insert", [](MPointArray& a) { a.insert(MPoint(5, 5, 5), 1); }, 4},
      {"remove", [](MPointArray& a) { a.remove(2); }, 2},
      {"clear", [](MPointArray& a) { a.clear(); }, 0},
      {"operator[]", [](MPointArray& a) { a[0].x = 5; }, 3},
      {"begin", [](MPointArray& a) { a.begin()->y = 5; }, 3},
      {"items", [](MPointArray& a) { a.items().pop_back(); }, 2},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    const MPointArray original = kThree;
    MPointArray changed = original;
    MPointArray bystander = original;
    change.apply(changed);
    EXPECT_FALSE(changed.sharesStorageWith(original));
    EXPECT_EQ(changed.length(), change.lengthAfter);
    EXPECT_EQ(original, kThree);
    EXPECT_EQ(bystander, kThree);
    EXPECT_TRUE(bystander.sharesStorageWith(original));
  }
}

TEST(ArrayTest, SoleOwnerChangesInPlaceAndClearKeepsCapacity) {
  MIntArray a;
  for (int i = 0; i < 1000; ++i) a.append(i);
  const int* storage = a.items().data();
  const std::size_t capacity = a.items().capacity();
  a.clear();
  for (int i = 0; i < 1000; ++i) a.append(-i);
  EXPECT_EQ(a.items().data(), storage);  // no new allocation

  // Cleared while shared: the other copy keeps the elements, this one keeps the capacity.
  const MIntArray other = a;
  a.clear();
  EXPECT_EQ(a.length(), 0u);
  EXPECT_EQ(other.length(), 1000u);
  EXPECT_EQ(other[999], -999);
  EXPECT_GE(a.items().capacity(), capacity);
}

// Storage that held points before (clear keeps it) shows whether a sizing sets the points it
// adds: setLength and the other calls always do, also after a sizing for overwrite on the same
// thread; a sizing for overwrite keeps the points the array had.
TEST(ArrayTest, OnlySizingForOverwriteLeavesNewPointsUnset) {
  const MPoint origin;  // (0, 0, 0, 1), what setLength gives
  MPointArray a = kThree;
  a.setLengthForOverwrite(5);
  ASSERT_EQ(a.length(), 5u);
  for (unsigned int i = 0; i < 3; ++i) EXPECT_EQ(a[i], kThree[i]) << i;
  a[3] = a[4] = MPoint(7, 7, 7);

  const MPoint* storage = &a[0];
  a.clear();
  a.setLength(5);
  ASSERT_EQ(&a[0], storage) << "the sizing reused the storage that held the points";
  for (unsigned int i = 0; i < 5; ++i) EXPECT_EQ(a[i], origin) << i;

  for (MPoint& p : a) p = MPoint(9, 9, 9);
  a.clear();
  a.items().resize(4);
  a.insert(origin, 0);
  for (unsigned int i = 0; i < 5; ++i) EXPECT_EQ(a[i], origin) << i;
}

TEST(ArrayTest, SizeIncrementSetsHowMuchEachGrowthAdds) {
  MIntArray a;
  a.setSizeIncrement(700);
  a.append(1);
  EXPECT_EQ(a.items().capacity(), 700u);
  for (int i = 1; i < 701; ++i) a.append(i);
  EXPECT_EQ(a.items().capacity(), 1400u);
  a.setSizeIncrement(0);  // back to geometric growth
  for (int i = 701; i < 1401; ++i) a.append(i);
  EXPECT_EQ(a.items().capacity(), 2800u);
  EXPECT_EQ(a.length(), 1401u);
  EXPECT_EQ(a[1400], 1400);
}

// Threads that each change their own copy of one array: every copy ends with exactly its own
// changes and the original is untouched (the sanitizer build checks the memory).
TEST(ArrayTest, CopiesChangedOnSeveralThreadsStayApart) {
  MIntArray original;
  for (int i = 0; i < 10000; ++i) original.append(i);
  constexpr int kThreads = 8;
  std::vector<MIntArray> copies(kThreads, original);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&copies, t] {
      MIntArray& mine = copies[static_cast<std::size_t>(t)];
      for (unsigned int i = 0; i < mine.length(); i += 2) mine[i] = -t;
      const MIntArray again = mine;  // shared again, then split again by the append
      mine.append(t);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    const MIntArray& mine = copies[static_cast<std::size_t>(t)];
    ASSERT_EQ(mine.length(), 10001u);
    EXPECT_EQ(mine[0], -t);
    EXPECT_EQ(mine[1], 1);
    EXPECT_EQ(mine[10000], t);
  }
  EXPECT_EQ(original[0], 0);
  EXPECT_EQ(original[9998], 9998);
}

}  // namespace
