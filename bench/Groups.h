#pragma once

// The driver's measurement groups, one file each. Add...Rows puts a group's
// rows in the table, in the order they are printed; Measure... runs it on
// both servers, taking turns.

#include "Driver.h"

namespace bench {

// Pipelined lines per second, and the receiving side's processor time per
// line over the same runs.
void AddPipelinedRows(Driver &d);
void MeasurePipelined(Driver &d);

// The tool without a display, its rows going to standard output (here
// /dev/null), against the same tool with a window on the display DISPLAY
// names: pipelined lines per second, in turns. Not measured without one.
void AddHeadlessRow(Driver &d);
void MeasureHeadless(Driver &d);

// The same pipelined load into the program with its window on the display
// DISPLAY names, its list storing every row, at 1, 16 and 64 connections,
// against both baselines' figures of the same round (recorded by
// MeasurePipelined). Not measured without a display.
void AddWindowPipelinedRows(Driver &d);
void RecordWindowPipelinedBaseline(Driver &d, std::size_t side, int connections, double linesPerSecond);
void MeasureWindowPipelined(Driver &d);

// One line, then its reply, over and over; both servers interleaved.
void AddLockStepRows(Driver &d);
void MeasureLockStep(Driver &d);

// Floods of short and of the longest lines, and a lock-step client beside
// clients that never read; every server starts afresh for each.
void AddFloodRows(Driver &d);
void MeasureFloods(Driver &d);

// Thousands of idle connections held at once: memory and threads.
void AddIdleRows(Driver &d);
void MeasureIdle(Driver &d);

// From the close to the process's exit, with connections open.
void AddShutdownRows(Driver &d);
void MeasureShutdown(Driver &d);

// A burst of connects, accepts one after another, a server short of
// descriptors, and wake-ups while idle.
void AddEdgeRows(Driver &d);
void MeasureEdges(Driver &d);

// What only the window can tell, from window_bench, and the tool's main
// thread's time per row, read from outside.
void AddAllocationRows(Driver &d);
void AddWindowRows(Driver &d);
void AddMainThreadCpuRow(Driver &d);
void MeasureWindowBench(Driver &d);
void MeasureMainThreadCpu(Driver &d);

// The program itself with its window on the display DISPLAY names, sized as
// a maximised window, at a steady stream: its processor time and its main
// thread's sleeps, read from outside. Not measured without a display.
void AddRealWindowRows(Driver &d);
void MeasureRealWindow(Driver &d);

}  // namespace bench
