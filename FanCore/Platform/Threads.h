#pragma once

// How many threads the machine runs at once, and the priorities of a long
// CPU-bound load beside a thread that must keep one-second deadlines.
//
// The load's workers take the highest priority an ordinary user may ask for,
// so they compete for the processors as any program the user runs. The
// timekeeping thread must still wake on time while they hold every
// processor. On a Mac it asks for a higher class than theirs. On Linux an
// ordinary user cannot raise a thread above the default, which the workers
// keep; the timekeeper asks for a short time slice instead, which the
// scheduler serves first when it wakes.
namespace platform {

/// The number of processors this process can run on now; at least 1.
int activeProcessors();

/// Gives the calling thread the priority of a load worker: on a Mac the
/// user-initiated quality-of-service class; on Linux its policy and nice
/// value with the default time slice, dropping a short one inherited from
/// the timekeeper. False when the system refused; the thread then keeps its
/// priority.
bool setWorkerPriority();

/// Gives the calling thread the priority of the thread that samples while the
/// workers run: on a Mac the user-interactive class, one above theirs; on
/// Linux its nice value kept, with the shortest time slice (honoured from
/// Linux 6.12 on). False when the system refused.
bool setTimekeeperPriority();

} // namespace platform
