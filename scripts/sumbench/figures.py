"""Figures as text: each with enough digits to differ from its interval's
bounds, and an interval's bounds on the side of a reference (1 for a ratio)
that they lie on, so that what is printed never says other than the figures
do; never "-0.0"."""
from sumbench.views import number

# Digits a figure may gain to differ from its bounds: beyond them a bound is
# the figure itself, as far as a reader can tell.
MAX_EXTRA_DIGITS = 4


def figure_text(value, digits=1):
    """`value` to `digits` decimals ("n/a" where there is none), without a
    minus sign on a figure that rounds to zero."""
    value = number(value)
    if value is None:
        return "n/a"
    text = f"{value:,.{digits}f}"
    if text.startswith("-") and not text.strip("-0.,"):
        text = text[1:]
    return text


def signed_text(value, digits=1):
    """`value` with its sign, "+0.0" where it rounds to zero."""
    text = figure_text(value, digits)
    return text if text.startswith("-") or text == "n/a" else f"+{text}"


def interval_digits(value, interval, digits, reference=None):
    """The fewest decimals from `digits` up at which the value's text
    differs from each bound's that differs from it, and each bound's text
    lies on the same side of `reference` as the bound. The latency view's
    table has the same rule in C++: bench/latency/figure_digits.h."""
    for places in range(digits, digits + MAX_EXTRA_DIGITS + 1):
        apart = all(round(bound, places) != round(value, places)
                    for bound in interval if bound != value)
        sided = reference is None or all(
            (round(bound, places) > reference) == (bound > reference) and
            (round(bound, places) < reference) == (bound < reference) for bound in interval)
        if apart and sided:
            return places
    return digits + MAX_EXTRA_DIGITS


def interval_text(value, interval, digits=1, reference=None):
    """"value (low … high)", each with the digits interval_digits gives;
    "n/a" where either is missing."""
    value = number(value)
    if value is None or not isinstance(interval, list) or len(interval) != 2 or \
            any(number(bound) is None for bound in interval):
        return "n/a"
    places = interval_digits(value, interval, digits, reference)
    low, high = (figure_text(bound, places) for bound in interval)
    return f"{figure_text(value, places)} ({low} … {high})"


def interval_words(confidence):
    """How a header names an interval at `confidence`: "95% interval"."""
    return f"{100 * confidence:.0f}% interval" if confidence else "interval"
