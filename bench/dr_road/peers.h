#pragma once
// The two plain programs the road is measured against, in the same run:
// the plain echo over a pseudo-terminal pair (read and write, nothing
// else), and one thread speaking the road's DMP exchange to a simulator of
// its own (the protocol's floor).
#include <benchmark/benchmark.h>

namespace drroad {

// 512 bytes written to one side of a raw pseudo-terminal pair, echoed by a
// thread on the other side.
void BM_PlainEcho(benchmark::State& state);
// Data frame out; its ACK and the network acknowledgement in; ACK out; the
// echo in; ACK out: four line crossings per round trip.
void BM_DmpPlainEcho(benchmark::State& state);

// Raw at the road's line speed, reads returning after ten seconds at most.
void setRaw(int fd);

}  // namespace drroad
