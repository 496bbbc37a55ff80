/*
 * Turns what a user writes for an operator's control into one of its steps, and a step back into
 * the text a person reads. Controls come either from a loaded module or from an operator's
 * declaration via declaredControls; a slider's display callback arrives as a DisplayText function,
 * so the code works without the module. readControlValue tries, in order, a raw step, a choice's
 * text, then a quantity in the notation that the slider's shown unit implies. A quantity is
 * matched against the shown value of every step, and the nearest step wins.
 */
#include "control_values.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <vector>

#include "suggestion.h"

namespace fxtools {

// from_chars takes no leading '+', so it is skipped before parsing. A value past int32_t, trailing
// text such as "5ms", or an empty string gives nullopt.
std::optional<int32_t> wholeNumber(const std::string& text) {
    int32_t value = 0;
    const char* end = text.data() + text.size();
    auto [p, error] = std::from_chars(text.data() + (text.starts_with('+') ? 1 : 0), end, value);
    if (error != std::errc() || p != end || text.empty()) return std::nullopt;
    return value;
}

namespace {

// Only spaces are trimmed; text made only of spaces becomes "".
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    const auto last = text.find_last_not_of(' ');
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

struct Step {
    int32_t step;
    double value; // the shown text in the type's base quantity
};

// Holds one entry per step, minimum through maximum inclusive, and calls the display callback for
// each one.
std::vector<Step> shownSteps(const DisplayText& display, const host::Control& control, ValueNotation type) {
    std::vector<Step> steps;
    for (int32_t v = control.minimum; v <= control.maximum; ++v)
        steps.push_back({v, notationValue(shownText(display, control, v).c_str(), type)});
    return steps;
}

std::string rangeText(const host::Control& c) { return std::to_string(c.minimum) + ".." + std::to_string(c.maximum); }

} // namespace

std::vector<host::Control> declaredControls(const OperatorDeclaration& declaration) {
    std::vector<host::Control> controls;
    for (size_t i = 0; i < declaration.controls.size(); ++i) {
        const ControlSlot& slot = declaration.controls[i];
        host::Control control{};
        // Slots are numbered from 1 by their position in the declaration. A skipped slot still
        // uses up its number, so later slots keep the number the display callback expects.
        control.slot = static_cast<int>(i) + 1;
        if (const Slider* s = slot.slider) {
            control.isSlider = true;
            control.nameText = s->nameText;
            control.name = s->name;
            control.minimum = s->minimum;
            control.maximum = s->maximum;
            control.defaultValue = s->value;
            control.hasDisplay = (s->flags & SLIDER_HAS_DISPLAY) != 0;
            // The unit is kept only for a slider without a display callback, because shownText
            // appends it only in that case.
            if (!control.hasDisplay && s->unit != nullptr) control.unit = s->unit;
        } else if (const Choice* c = slot.choice) {
            control.nameText = c->nameText;
            control.name = c->name;
            // The choice list ends at a zero entry. minimum stays 0 from value-initialisation, so
            // three choices give the range 0..2.
            for (size_t k = 0; c->choices[k] != 0; ++k) {
                control.choiceTexts.push_back(c->choices[k]);
                control.choices.emplace_back(c->texts[k]);
            }
            control.maximum = static_cast<int32_t>(control.choices.size()) - 1;
            control.defaultValue = static_cast<int32_t>(c->value);
        } else {
            continue;
        }
        controls.push_back(control);
    }
    return controls;
}

std::string controlLabel(const host::Control& control) {
    std::string label = control.name;
    for (char& c : label) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return label;
}

std::string shownText(const DisplayText& display, const host::Control& control, int32_t step) {
    // An empty callback result shows as "" rather than as the raw step.
    if (control.hasDisplay) return trimmed(display(control.slot, step).value_or(""));
    return std::to_string(step) + (control.unit.empty() ? "" : " " + control.unit);
}

std::string shownValue(const DisplayText& display, const host::Control& control, int32_t value) {
    std::string shown;
    if (control.isSlider) shown = shownText(display, control, value);
    if (!control.isSlider && value >= 0 && static_cast<size_t>(value) < control.choices.size())
        shown = control.choices[static_cast<size_t>(value)];
    // The text in brackets is dropped when it is empty or just repeats the number. A choice index
    // out of range shows only the number.
    return std::to_string(value) + (shown.empty() || shown == std::to_string(value) ? "" : " (" + shown + ")");
}

std::optional<ControlQuantity> quantityOf(const DisplayText& display, const host::Control& control) {
    if (!control.isSlider) return std::nullopt;
    // The notation is taken from the text shown for the minimum step alone. Any notation type
    // other than frequency, time or level is treated as a percentage.
    const auto type = ::shownQuantity(shownText(display, control, control.minimum).c_str());
    if (!type) return std::nullopt;
    switch (*type) {
    case ValueNotation::frequency:
        return ControlQuantity{ValueNotation::frequency, "a frequency", "Hz, or a note name such as A-2 (440 Hz)"};
    case ValueNotation::time:
        return ControlQuantity{ValueNotation::time, "a time",
                               "ms, s, m:s, h:m:s, or video frames: pf, nf, mf at 25, 30, 24 a second"};
    case ValueNotation::level:
        return ControlQuantity{ValueNotation::level, "a level", "dB, or a factor in % (50% is -6 dB)"};
    default: return ControlQuantity{ValueNotation::fraction, "a percentage", "%"};
    }
}

std::string quantityRange(const DisplayText& display, const host::Control& control) {
    if (!quantityOf(display, control)) return "";
    return shownText(display, control, control.minimum) + ".." + shownText(display, control, control.maximum);
}

ControlValue readControlValue(const DisplayText& display, const host::Control& control, const std::string& text,
                              const std::string& label) {
    ControlValue result;
    // A whole number is always read as a raw step, so "60" means step 60 and never 60 of the shown
    // unit.
    if (const auto step = wholeNumber(text)) {
        if (*step < control.minimum || *step > control.maximum)
            result.error = "value " + std::to_string(*step) + " for " + label + " is outside " + rangeText(control);
        else
            result.step = step;
        return result;
    }
    if (!control.isSlider) {
        for (size_t i = 0; i < control.choices.size(); ++i)
            if (normalised(control.choices[i]) == normalised(text)) result.step = static_cast<int32_t>(i);
        if (result.step) return result;
        std::string listed;
        for (size_t i = 0; i < control.choices.size(); ++i)
            listed += (i == 0 ? "" : ", ") + std::to_string(i) + " " + control.choices[i];
        result.error =
            "'" + text + "' is not a choice of " + label + didYouMean(text, control.choices) + "; choices: " + listed;
        return result;
    }
    const auto quantity = quantityOf(display, control);
    const std::string whole = "a whole step " + rangeText(control);
    if (!quantity) {
        result.error = "'" + text + "' is not a value of " + label + " (" + whole + ")";
        return result;
    }
    const std::string range = quantityRange(display, control);
    const std::string valueText = trimmed(text);
    const uint8_t cls = classifyNotation(valueText.c_str(), quantity->type);
    const bool noteName = quantity->type == ValueNotation::frequency && cls == 1;
    // A quantity must start like a number; a frequency may also be a note name. Text that only
    // carries a unit is refused.
    const bool number = !valueText.empty() && (std::isdigit(static_cast<unsigned char>(valueText[0])) ||
                                               valueText[0] == '.' || valueText[0] == '+' || valueText[0] == '-');
    if (!writableClass(quantity->type, cls) || !(number || noteName)) {
        result.error = "'" + text + "' is not a value of " + label + " (" + whole + ", or " + quantity->what + " in " +
                       quantity->units + ": " + range + ")";
        return result;
    }
    const double wanted = notationValue(valueText.c_str(), quantity->type);
    // A signed percentage is a change from unity (+50% is 1.5 times): -0%
    // would be read as no change, where 0% is silence.
    const bool relative =
        (quantity->type == ValueNotation::level || quantity->type == ValueNotation::ratio) &&
        (cls == unitClass(LevelUnit::relativePercent) || cls == unitClass(LevelUnit::relativePerMille));
    // The relative case yields 1 only for a signed zero percentage such as "+0%" or "-0%". That
    // text is refused as ambiguous instead of being read as unity.
    if (relative && wanted == 1) {
        result.error = text + " for " + label + " is ambiguous: a signed percentage is a change (+50% is 1.5 times), " +
                       "and 0% is none; write 100% for no change";
        return result;
    }
    const std::vector<Step> steps = shownSteps(display, control, quantity->type);
    const auto [lowest, highest] =
        std::minmax_element(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.value < b.value; });
    // The tolerance scales with the largest magnitude among the shown values. For steps shown from
    // 50 ms to 1000 ms, it lets a wanted value sit about 1e-9 of the larger end past either end
    // and still count as in range.
    const double tolerance = 1e-9 * std::max({std::abs(lowest->value), std::abs(highest->value), 1e-9});
    // A level must also be above zero, even when the lowest shown step is not.
    if (!(wanted >= lowest->value - tolerance && wanted <= highest->value + tolerance) ||
        (quantity->type == ValueNotation::level && wanted <= 0)) {
        result.error = text + " for " + label + " is outside " + range;
        return result;
    }
    std::vector<double> values;
    for (const Step& s : steps) values.push_back(s.value);
    // nearestValue measures closeness in the quantity's own notation. The chosen index maps
    // straight back to steps, since values keeps steps' order.
    const Step* nearest = &steps[nearestValue(values.data(), values.size(), wanted, quantity->type)];
    result.step = nearest->step;
    // A note is written only when the match is not exact within a relative 1e-9. Writing "333ms"
    // on a slider whose steps show 300 ms and 350 ms picks the 350 ms step and says so.
    if (quantityDistance(quantity->type, nearest->value, wanted) > 1e-9 * std::max(std::abs(wanted), 1e-9))
        result.note = label + "=" + text + " is step " + std::to_string(nearest->step) + ", shown as " +
                      shownText(display, control, nearest->step) + " (the nearest step)";
    return result;
}

} // namespace fxtools
