/*
 * Turns a FileResult into what is printed for each file, either a readable line or one compact
 * JSON object, and lists the catalogue as JSON lines. Small helpers convert std::string to
 * QString, write empty strings as JSON null, and serialise audio parameters and measured points.
 * Every JSON text is compacted to one line, so each record keeps to its own line of output.
 */
#include "cli/Results.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include "engine/SelectionRules.h"
#include "platform/Log.h"
#include "record/AudioFile.h"
#include "record/Catalogue.h"

namespace quiramo::cli {
namespace {

namespace cat = quiramo::catalogue;

QString text(const std::string& s) {
    return QString::fromStdString(s);
}

QJsonArray texts(const std::vector<std::string>& list) {
    QJsonArray out;
    for (const auto& s : list) out.append(text(s));
    return out;
}

// An empty string becomes JSON null rather than "", so a missing output or reason reads as null.
QJsonValue textOrNull(const std::string& s) {
    return s.empty() ? QJsonValue() : QJsonValue(text(s));
}

// seconds is frames divided by frameRate: 441000 frames at 44100 Hz give 10.0. A zero rate gives 0
// instead of dividing by zero.
QJsonObject parametersObject(const AudioParameters& p) {
    QJsonObject o;
    o["fileType"] = text(p.fileType);
    o["frameRate"] = p.frameRate;
    o["bits"] = static_cast<int>(p.bits);
    o["floatingPoint"] = p.floatingPoint;
    o["channels"] = static_cast<int>(p.channels);
    o["frames"] = static_cast<qint64>(p.frames);
    o["seconds"] = p.frameRate > 0 ? static_cast<double>(p.frames) / p.frameRate : 0.0;
    return o;
}

// loudnessFigures is a bit mask. Each group of figures is written only when its bit is set, and
// the loudness object is left out when no bit is set.
QJsonObject pointObject(const MeasuredPoint& m) {
    QJsonObject o;
    o["report"] = texts(m.report);
    if (m.loudnessFigures != 0) {
        QJsonObject l;
        if (m.loudnessFigures & kR128Momentary) {
            l["integrated"] = m.loudness;
            l["maxMomentary"] = m.maxMomentary;
        }
        if (m.loudnessFigures & kR128ShortTerm) {
            l["range"] = m.loudnessRange;
            l["maxShortTerm"] = m.maxShortTerm;
        }
        if (m.loudnessFigures & kR128TruePeak) l["maxTruePeak"] = m.maxTruePeak;
        o["loudness"] = l;
    }
    return o;
}

std::string compact(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

std::string channelsText(unsigned n) {
    return platform::format(n == 1 ? "%u channel" : "%u channels", n);
}

}  // namespace

// Builds "source -> output: text (reason) [items]". The parenthesis gets a leading space only when
// text is not empty and does not already end in a space. The bracket gives the output's type,
// rate, bits and channels in full for a planned file or an unknown source; otherwise it lists only
// the figures that differ. A 44100 Hz 16-bit stereo source written at 88200 Hz, 24 bits, stereo
// gives "[88200 Hz, 24 bits]". Nothing is added when the output is unknown or nothing differs.
std::string resultLine(const FileResult& r) {
    std::string line = r.source;
    if (!r.output.empty()) line += " -> " + r.output;
    line += ": " + r.text;
    if (!r.reason.empty()) line += (r.text.empty() || r.text.back() == ' ' ? "(" : " (") + r.reason + ")";

    const AudioParameters& in = r.sourceParameters;
    const AudioParameters& out = r.outputParameters;
    if (!out.known) return line;
    const bool all = r.status == "planned" || !in.known;
    std::vector<std::string> items;
    if (all) items.push_back(out.fileType);
    if (all || out.frameRate != in.frameRate) items.push_back(platform::format("%.0f Hz", out.frameRate));
    if (all || out.bits != in.bits) items.push_back(platform::format("%u bits", out.bits));
    if (all || out.channels != in.channels) items.push_back(channelsText(out.channels));
    if (items.empty()) return line;
    std::string joined;
    for (const auto& item : items) joined += (joined.empty() ? "" : ", ") + item;
    if (!line.empty() && line.back() != ' ') line += ' ';
    return line + "[" + joined + "]";
}

// Always writes the keys from source to reason, with null for an empty output or reason; the
// parameter blocks appear only when known. Metrics are keyed by name, so of two points with the
// same name only the last remains.
std::string resultJson(const FileResult& r) {
    QJsonObject o;
    o["source"] = text(r.source);
    o["output"] = textOrNull(r.output);
    o["status"] = text(r.status);
    o["text"] = text(r.text);
    o["errors"] = texts(r.errors);
    o["warnings"] = texts(r.warnings);
    o["reason"] = textOrNull(r.reason);
    if (r.sourceParameters.known) o["sourceParameters"] = parametersObject(r.sourceParameters);
    if (r.outputParameters.known) o["outputParameters"] = parametersObject(r.outputParameters);
    if (!r.metrics.empty()) {
        QJsonObject metrics;
        for (const auto& m : r.metrics) metrics[text(m.name)] = pointObject(m);
        o["metrics"] = metrics;
    }
    return compact(o);
}

// Writes one line for each enhancement whose bit is in the available mask, then one line for every
// output format. mayBeFollowedBy lists every catalogue code whose bit is in the mask
// allowedAsEnhancement2 returns for e. value is a decimal string, which keeps every digit of a
// 64-bit value that a JSON number, a double, could round.
std::string catalogueJson() {
    const uint64_t available = cat::availableTypes();
    std::string out;
    for (const auto& e : cat::enhancements()) {
        if (!(available & e.value())) continue;
        QJsonArray next;
        for (const auto& f : cat::enhancements()) {
            if (selection::allowedAsEnhancement2(e.value(), available) & f.value())
                next.append(QString::fromLatin1(f.code));
        }
        QJsonObject o;
        o["kind"] = "enhancement";
        o["code"] = QString::fromLatin1(e.code);
        o["name"] = QString::fromUtf8(e.name);
        o["value"] = QString::number(e.value());
        o["suffix"] = text(cat::defaultSuffix(e));
        o["mayBeFollowedBy"] = next;
        out += compact(o) + "\n";
    }
    for (const auto& f : cat::outputFormats()) {
        QJsonObject o;
        o["kind"] = "outputFormat";
        o["name"] = QString::fromLatin1(f.cliName);
        o["title"] = QString::fromUtf8(f.title);
        // A format without an extension gets null.
        o["extension"] = f.extension ? QJsonValue(QString::fromLatin1(f.extension)) : QJsonValue();
        o["value"] = f.value;
        out += compact(o) + "\n";
    }
    return out;
}

}  // namespace quiramo::cli
