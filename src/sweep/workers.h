// velmor-sweep's workers: the files of the area checked (and, with
// --quarantine, moved) by jobs of their own, each a process, while this one
// hands the files out and takes their records in the order they finish.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "host/posix_host.h"
#include "sweep/progress.h"
#include "sweep/report.h"
#include "sweep/sweep.h"
#include "sweep/walk.h"

namespace velmor {

// What every job needs to check a file of the area.
struct Checker {
  const SweepSettings* sweep;
  const std::vector<AreaFile>* files;
  QuarantineReasons quarantine;
  bool index = false;  // --index: an archive not in the index gets its content key
};

// Takes the record of file I; false when the sweep is to stop handing out
// files (the ones being checked are still taken).
using DoneFn = std::function<bool(size_t, const Record&)>;

// How many jobs check FILES files: ASKED (--jobs; 0 for the number of
// cores), never more than the files, and one with clamscan.
int JobsFor(int asked, const SweepSettings& sweep, size_t files);

// Moves the rejected file into BADDIR under its path below its root, if it
// is still the file that was walked and checked; *R tells what became of
// it. When it stayed for want of a place in BADDIR, standard error says so
// and where it was left.
void Quarantine(PosixHost& host, const SweepSettings& sweep, const AreaFile& file, Record* r);

// JOBS processes, each with its own private folders, check the files of
// TODO (indexes into the checker's files) and hand each record to DONE. The
// stop signal that ended the sweep early, or 0.
int CheckWithWorkers(PosixHost& host, const Checker& check, const std::vector<size_t>& todo, int jobs,
                     Progress& progress, const DoneFn& done);

}  // namespace velmor
