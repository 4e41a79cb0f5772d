#include "VESK_List.h"

#include <gtest/gtest.h>

double readOutOfRangeInOtherFile();

// The only test in this file that touches an index out of range: the report
// is once per source file per process.
TEST(ListReport, OutOfRangeYieldsZeroAndReportsOncePerSourceFile)
{
    VESK::listbase<double, 0> l;
    l.push(1.0);
    l.push(2.0);
    l.push(3.0);

    testing::internal::CaptureStdout();
    const auto& cl = l;
    EXPECT_EQ(cl[3], 0.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "list index out of range\n");

    testing::internal::CaptureStdout();
    EXPECT_EQ(cl[100], 0.0);
    l[3] = 5.0; // write goes to the scratch element
    EXPECT_EQ(l[7], 0.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(l.length, 3u);
    EXPECT_EQ(l[0], 1.0);
    EXPECT_EQ(l[1], 2.0);
    EXPECT_EQ(l[2], 3.0);

    testing::internal::CaptureStdout();
    EXPECT_EQ(readOutOfRangeInOtherFile(), 0.0);
    EXPECT_EQ(readOutOfRangeInOtherFile(), 0.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "list index out of range\n");
}
