// The keep-fewhet rule of filters of rows (see rows_filter.h).
#include "rows_filter.h"

#include <algorithm>

bool FewHetRule::passes(double p, double threshold, bool midp, bool onX, double hetObs,
                        double hetExp, int AA, int AB, int BB) const {
    if (!(hetObs < hetExp)) return false;
    if (!onX || std::isnan(p)) return true;
    double females[7];
    snpTestVariant(AA, AB, BB, kernel.xlnx.data(), static_cast<int>(kernel.xlnx.size()), females, 1);
    const double own = females[midp ? P_MIDP - COL_P : P_PROB - COL_P];
    // Females' P of 0 (below the smallest double) leaves the test's P alone.
    const double left = own > 0 ? std::min(1.0, p / own) : p;
    return !(left < threshold);
}
