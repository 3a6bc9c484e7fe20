/*
 * Checks by executor equality, with no work posted, that runtime_executor takes one strand layer
 * off and returns a plain executor unchanged.
 */
#include "platform/runtime_executor.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

namespace morvanta {
namespace {

namespace asio = boost::asio;

TEST(RuntimeExecutor, AStrandGivesTheExecutorBeneathIt) {
  asio::thread_pool pool(1);
  // Held as any_io_executor, the strand's type is erased, so the function has to recover it
  // through target().
  const asio::any_io_executor strand = asio::make_strand(pool);
  EXPECT_TRUE(runtime_executor(strand) ==
              asio::any_io_executor(pool.get_executor()));

  asio::io_context context;
  const asio::any_io_executor io_strand = asio::make_strand(context);
  EXPECT_TRUE(runtime_executor(io_strand) ==
              asio::any_io_executor(context.get_executor()));
  pool.join();
}

TEST(RuntimeExecutor, AnythingElseIsItself) {
  asio::thread_pool pool(1);
  // No strand type matches this target, so the final return is reached.
  const asio::any_io_executor plain = pool.get_executor();
  EXPECT_TRUE(runtime_executor(plain) == plain);
  pool.join();
}

} // namespace
} // namespace morvanta
