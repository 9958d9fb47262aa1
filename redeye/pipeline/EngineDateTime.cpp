/*
 * Formats the local clock time as fixed-form English text, converting the system time fields to a
 * std::tm for strftime_l.
 */
#include "EngineDateTime.h"

#include <locale.h>

#include <clocale>
#include <ctime>

#include "qel/clock/clock.h"

namespace irisweep {

void FormatEngineDateTime(char (&out)[kEngineDateTimeSize]) {
    SYSTEMTIME st{};
    GetLocalTime(&st);
    std::tm tm{};
    // tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2.
    tm.tm_year = st.wYear - 1900;
    tm.tm_mon = st.wMonth - 1;
    tm.tm_mday = st.wDay;
    tm.tm_hour = st.wHour;
    tm.tm_min = st.wMinute;
    tm.tm_sec = st.wSecond;
    tm.tm_wday = st.wDayOfWeek;
    // The names are English whatever locale the host program set.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
    if (cLocale == locale_t{} ||
        strftime_l(out, sizeof out, "%a %b %d %H:%M:%S %Y", &tm, cLocale) == 0)
        out[0] = '\0';
}

}  // namespace irisweep
