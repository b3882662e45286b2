/*
 * Calls nessunCoreDump, then reads back both core limits and the dumpable flag, expecting zero for
 * each.
 */
#include "core/crypto/processo.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace tovrin {
namespace {

TEST(CoreDump, Disabled) {
    nessunCoreDump();
    rlimit limite{};
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &limite), 0);
    EXPECT_EQ(limite.rlim_cur, 0u);
    EXPECT_EQ(limite.rlim_max, 0u);
    EXPECT_EQ(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
}

}  // namespace
}  // namespace tovrin
