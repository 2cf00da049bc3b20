// The Monte Carlo core shared by every test of the package, one header per
// concern: working memory, random streams, relabelling, the replicate driver,
// the p-value summaries and the common part of the tests with units.
#ifndef VANTREL_MC_H
#define VANTREL_MC_H

#include "alloc.h"
#include "driver.h"
#include "limits.h"
#include "relabel.h"
#include "stream.h"
#include "summary.h"
#include "units.h"

#endif
