/*
 * Cuts text into chunks, ranks chunks against a query, and pulls plain text out of PDF files.
 * `index_chunks` counts the terms of chunks such as `split_chunks` makes, and `rank_chunks` scores
 * them by the cosine between weighted term vectors. Documents and queries both go through
 * `index_terms`, and one process-wide vocabulary numbers the terms, so indexes built at different
 * times can be ranked together. The PDF part stands apart: `pdf_text` finds the streams, unpacks
 * them under a shared size budget and reads the strings they show.
 */
#include "text_index.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include <zlib.h>

#include "util.h"

namespace sb {

namespace {
bool is_cjk(uint32_t cp) {
  return (cp >= 0x4e00 && cp <= 0x9fff) || (cp >= 0x3400 && cp <= 0x4dbf) ||
         (cp >= 0xf900 && cp <= 0xfaff) || (cp >= 0x20000 && cp <= 0x2a6df);
}
bool is_word_char(uint32_t cp) {
  return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
}
}  // namespace

// Lengths are counted in code points, not bytes. `max_chars` is also the step of the cutting loop,
// so it must be above zero.
std::vector<std::string> split_chunks(const std::string& text, size_t max_chars) {
  // Paragraphs (separated by blank lines) are packed into chunks of at most max_chars; a longer
  // paragraph is cut at that length.
  std::vector<std::string> paragraphs;
  std::string current;
  size_t pos = 0;
  // `<=` lets text that ends in a newline yield one last empty line; the loop then leaves through
  // the `npos` check. Empty text gives no chunks.
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (trim(line).empty()) {
      if (!trim(current).empty()) paragraphs.push_back(trim(current));
      current.clear();
    } else {
      current += (current.empty() ? "" : "\n") + line;
    }
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  if (!trim(current).empty()) paragraphs.push_back(trim(current));

  std::vector<std::string> chunks;
  std::string chunk;
  for (const auto& p : paragraphs) {
    std::vector<uint32_t> cps = utf8_decode(p);
    if (cps.size() > max_chars) {
      // The chunk being filled is closed first, so the pieces of the long paragraph follow it in
      // text order.
      if (!chunk.empty()) chunks.push_back(chunk);
      chunk.clear();
      // With max_chars 1000, a paragraph of 2300 code points becomes pieces of 1000, 1000 and 300.
      // Cutting between code points keeps multi-byte characters whole. The last piece is not
      // filled up with the next paragraph.
      for (size_t i = 0; i < cps.size(); i += max_chars) {
        std::string piece;
        for (size_t k = i; k < std::min(cps.size(), i + max_chars); ++k) piece += utf8_encode(cps[k]);
        chunks.push_back(trim(piece));
      }
      continue;
    }
    if (!chunk.empty() && utf8_length(chunk) + cps.size() + 1 > max_chars) {
      chunks.push_back(chunk);
      chunk.clear();
    }
    chunk += (chunk.empty() ? "" : "\n\n") + p;
  }
  if (!chunk.empty()) chunks.push_back(chunk);
  return chunks;
}

// Repeated terms are kept, since the callers count them. "Wi-Fi 6" gives "wi", "fi" and "6". A
// code point that is neither an ASCII letter or digit nor CJK ends a term and adds none.
std::vector<std::string> index_terms(const std::string& text) {
  std::vector<std::string> terms;
  std::vector<uint32_t> cps = utf8_decode(text);
  size_t i = 0;
  while (i < cps.size()) {
    if (is_word_char(cps[i])) {
      std::string word;
      while (i < cps.size() && is_word_char(cps[i])) {
        uint32_t c = cps[i++];
        if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
        word += static_cast<char>(c);
      }
      terms.push_back(word);
    } else if (is_cjk(cps[i])) {
      size_t j = i;
      while (j < cps.size() && is_cjk(cps[j])) ++j;
      if (j - i == 1) {
        terms.push_back(utf8_encode(cps[i]));
      } else {
        // CJK text has no spaces between words, so overlapping pairs stand in for them: a run ABC
        // gives AB and BC. A lone character is its own term, and a query containing just that
        // character matches only where it also stands alone.
        for (size_t k = i; k + 1 < j; ++k) terms.push_back(utf8_encode(cps[k]) + utf8_encode(cps[k + 1]));
      }
      i = j;
    } else {
      ++i;
    }
  }
  return terms;
}

namespace {

// Every index term ever seen, as a small integer. Terms are only added: an id stays valid for
// as long as an index uses it.
class Vocabulary {
 public:
  // The ids of these distinct terms, adding those not known yet.
  std::vector<uint32_t> intern(const std::vector<const std::string*>& terms) {
    // Takes pointers so that a string is copied only when it is new to the map.
    std::vector<uint32_t> out;
    out.reserve(terms.size());
    std::lock_guard lk(mu_);
    for (const std::string* t : terms) {
      // The size is read before the insertion, so a new term gets the next free number and ids run
      // from 0 without gaps. `rank_chunks` relies on this to use them as array positions.
      auto [it, fresh] = ids_.try_emplace(*t, static_cast<uint32_t>(ids_.size()));
      out.push_back(it->second);
    }
    return out;
  }
  // Only looks up: words that occur in queries alone do not enlarge the vocabulary.
  std::optional<uint32_t> find(const std::string& term) const {
    std::lock_guard lk(mu_);
    auto it = ids_.find(term);
    if (it == ids_.end()) return std::nullopt;
    return it->second;
  }
  size_t size() const {
    std::lock_guard lk(mu_);
    return ids_.size();
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, uint32_t> ids_;
};

Vocabulary& vocabulary() {
  // Not destroyed at exit, so threads still running then can use it.
  static Vocabulary* v = new Vocabulary();  // lives as long as the process
  return *v;
}

}  // namespace

std::shared_ptr<const ChunkIndex> index_chunks(const std::vector<std::string>& chunks) {
  // Terms get local ids first, so that the shared vocabulary is locked once per document.
  std::unordered_map<std::string, uint32_t> local;
  auto index = std::make_shared<ChunkIndex>();
  // The pairs of chunk `c` lie from `starts[c]` up to `starts[c + 1]`, hence one entry more than
  // there are chunks. Chunks with 3 and 2 distinct terms give 0, 3, 5.
  index->starts.reserve(chunks.size() + 1);
  std::vector<uint32_t> seen;
  for (const auto& chunk : chunks) {
    index->starts.push_back(static_cast<uint32_t>(index->pairs.size()));
    seen.clear();
    for (auto& t : index_terms(chunk)) {
      auto [it, fresh] = local.try_emplace(std::move(t), static_cast<uint32_t>(local.size()));
      seen.push_back(it->second);
    }
    // Sorting puts equal ids side by side, and each run becomes one pair of id and count: 2, 0, 2
    // turns into 0, 2, 2 and then (0,1), (2,2).
    std::sort(seen.begin(), seen.end());
    for (size_t k = 0; k < seen.size();) {
      size_t run = k;
      while (run < seen.size() && seen[run] == seen[k]) ++run;
      index->pairs.emplace_back(seen[k], static_cast<uint32_t>(run - k));
      k = run;
    }
  }
  index->starts.push_back(static_cast<uint32_t>(index->pairs.size()));
  std::vector<const std::string*> terms(local.size());
  // Inverts the map so that position equals local id. The pointers refer to keys inside `local`,
  // which must not change until `intern` has returned.
  for (const auto& [term, id] : local) terms[id] = &term;
  std::vector<uint32_t> global = vocabulary().intern(terms);
  for (auto& [term, count] : index->pairs) term = global[term];
  for (size_t c = 0; c + 1 < index->starts.size(); ++c) {
    // The pairs were in order of local ids, and the shared ids may run differently. The merge in
    // `rank_chunks` needs them ascending within each chunk.
    std::sort(index->pairs.begin() + index->starts[c], index->pairs.begin() + index->starts[c + 1]);
  }
  index->pairs.shrink_to_fit();
  return index;
}

// Each result's index counts through all chunks in the order of `docs`. Chunks that share no term
// with the query are left out, so the result can be shorter than the input or empty.
std::vector<Scored> rank_chunks(const std::vector<const ChunkIndex*>& docs, const std::string& query) {
  size_t total = 0;
  for (const ChunkIndex* d : docs) total += d->chunks();
  const double n_docs = static_cast<double>(total);
  // Document frequency of every term over these chunks (a pair is one chunk's use of a term).
  std::vector<uint32_t> df(vocabulary().size(), 0);
  for (const ChunkIndex* d : docs) {
    for (const auto& [t, n] : d->pairs) {
      if (t >= df.size()) df.resize(t + 1, 0);  // a term added by a newer document
      ++df[t];
    }
  }
  // A rare term weighs more than a common one. With 9 chunks, a term found in one gets ln(10/2) +
  // 1, about 2.61, and a term found in all gets ln(10/10) + 1 = 1, so a term that occurs always
  // counts for something.
  auto idf = [&](uint32_t t) { return std::log((n_docs + 1) / (df[t] + 1.0)) + 1; };
  std::vector<std::pair<uint32_t, double>> q;  // query terms the chunks know, weighted
  double q_norm = 0;
  {
    std::map<std::string, double> counts;
    for (const auto& t : index_terms(query)) counts[t] += 1;
    for (const auto& [t, n] : counts) {
      auto id = vocabulary().find(t);
      // The id may be newer than the snapshot behind `df`, or belong to a term used only in
      // documents not being ranked; both count as unknown.
      bool known = id && *id < df.size() && df[*id] > 0;
      // An unknown term gets the weight of a document frequency of 0. It matches nothing but
      // lengthens the query vector, so a chunk that covers only part of the query scores lower.
      double w = n * (known ? idf(*id) : std::log(n_docs + 1) + 1);
      q_norm += w * w;
      if (known) q.emplace_back(*id, w);
    }
  }
  // The terms came in alphabetical order; the walk below needs them by id, like the pairs of a
  // chunk.
  std::sort(q.begin(), q.end());
  q_norm = std::sqrt(q_norm);
  std::vector<Scored> out;
  // Without a known term no chunk can match. Leaving here also keeps a zero norm out of the
  // division.
  if (q_norm == 0 || q.empty()) return out;
  // Weights of the terms that occur, computed once per term.
  std::vector<double> weight(df.size(), 0);
  for (size_t t = 0; t < df.size(); ++t) {
    if (df[t] > 0) weight[t] = idf(static_cast<uint32_t>(t));
  }
  size_t base = 0;
  for (const ChunkIndex* d : docs) {
    for (size_t c = 0; c < d->chunks(); ++c) {
      double dot = 0, norm = 0;
      auto qi = q.begin();
      // Both lists ascend by id, so one pass over each finds the shared terms. `norm` takes in
      // every term of the chunk, shared or not, which keeps long chunks from winning by length
      // alone.
      for (uint32_t k = d->starts[c]; k < d->starts[c + 1]; ++k) {
        const auto& [t, n] = d->pairs[k];
        double w = n * weight[t];
        norm += w * w;
        while (qi != q.end() && qi->first < t) ++qi;
        if (qi != q.end() && qi->first == t) dot += w * qi->second;
      }
      // Rounding can push the cosine of near-identical vectors slightly above 1, hence the cap.
      if (dot > 0 && norm > 0) out.push_back(Scored{base + c, std::min(1.0, dot / (std::sqrt(norm) * q_norm))});
    }
    // Shifts the numbering to the next document: after a document of 3 chunks, the second chunk of
    // the next one has index 4.
    base += d->chunks();
  }
  // Stable, so chunks with equal scores stay in document order and the same query gives the same
  // list.
  std::stable_sort(out.begin(), out.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
  return out;
}

// ---- PDF ---------------------------------------------------------------------------------

namespace {

// Unpacks one zlib stream and lowers `budget` by the bytes produced. The caller passes the same
// variable for each stream, so the limit holds for their sum. With 40000 left, two full buffers of
// 16384 leave 7232, and a third full one throws.
std::optional<std::string> inflate_all(const std::string& in, size_t& budget) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return std::nullopt;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[16384];
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    // Damaged or cut-off data ends the loop, and what was unpacked before it is kept, so a partly
    // broken stream can still give text.
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    size_t got = sizeof buf - zs.avail_out;
    if (got > budget) {
      // `z_stream` has no destructor, so its memory must be released before the throw.
      inflateEnd(&zs);
      throw PdfTooLarge();
    }
    budget -= got;
    out.append(buf, got);
  } while (rc != Z_STREAM_END);
  inflateEnd(&zs);
  if (out.empty()) return std::nullopt;
  return out;
}

// PDF text strings: UTF-16BE with a byte-order mark, otherwise single bytes (Latin-1 range).
std::string decode_pdf_string(const std::string& bytes) {
  std::string out;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xfe && static_cast<unsigned char>(bytes[1]) == 0xff) {
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      uint32_t u = (static_cast<unsigned char>(bytes[i]) << 8) | static_cast<unsigned char>(bytes[i + 1]);
      if (u >= 0xd800 && u <= 0xdbff && i + 3 < bytes.size()) {
        uint32_t lo = (static_cast<unsigned char>(bytes[i + 2]) << 8) | static_cast<unsigned char>(bytes[i + 3]);
        // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // 0x1F600.
        u = 0x10000 + ((u - 0xd800) << 10) + (lo - 0xdc00);
        i += 2;
      }
      // Control characters other than the newline are dropped.
      if (u >= 0x20 || u == '\n') out += utf8_encode(u);
    }
    return out;
  }
  // Tried before the single-byte reading, because text with accents in UTF-8 would come out as two
  // characters per letter there. Plain ASCII passes here too.
  if (valid_utf8(bytes)) {
    for (char ch : bytes) {
      if (static_cast<unsigned char>(ch) >= 0x20 || ch == '\n' || (ch & 0x80)) out += ch;
    }
    return out;
  }
  for (unsigned char ch : bytes) {
    // A byte value is its own code point in Latin-1, so E9 becomes U+00E9 and is written as two
    // bytes of UTF-8.
    if (ch >= 0x20) out += utf8_encode(ch);
  }
  return out;
}

// Text-showing operators of one content stream.
std::string content_text(const std::string& s) {
  std::string out;
  // Operands come before their operator in a content stream, so strings are held back until the
  // operator tells whether they are shown.
  std::vector<std::string> pending;  // strings since the last operator
  size_t i = 0;
  auto newline = [&] {
    // Adds no break at the start or after another one, so several positioning operators in a row
    // give a single line break.
    if (!out.empty() && out.back() != '\n') out += '\n';
  };
  while (i < s.size()) {
    char ch = s[i];
    if (ch == '(') {
      std::string str;
      // Unescaped parentheses may nest inside a string, and only the one that brings the depth to
      // 0 ends it: (a(b)c) gives a(b)c.
      int depth = 1;
      ++i;
      while (i < s.size() && depth > 0) {
        char c = s[i];
        if (c == '\\' && i + 1 < s.size()) {
          char e = s[++i];
          switch (e) {
            case 'n': str += '\n'; break;
            case 'r': break;
            case 't': str += ' '; break;
            case 'b': case 'f': break;
            case '\n': break;
            default:
              if (e >= '0' && e <= '7') {
                int v = 0, k = 0;
                // Up to three octal digits form one byte: \101 is 1 * 64 + 0 * 8 + 1 = 65, the
                // letter A.
                while (k < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7') {
                  v = v * 8 + (s[i] - '0');
                  ++i;
                  ++k;
                }
                // Steps back onto the last digit, because the increment at the end of the loop
                // moves on by one for every kind of character.
                --i;
                str += static_cast<char>(v);
              } else {
                str += e;
              }
          }
        } else if (c == '(') {
          ++depth;
          str += c;
        } else if (c == ')') {
          if (--depth > 0) str += c;
        } else {
          str += c;
        }
        ++i;
      }
      pending.push_back(str);
      continue;
    }
    if (ch == '<' && i + 1 < s.size() && s[i + 1] != '<') {
      size_t end = s.find('>', i);
      // Without a closing bracket the scan stops, and the text found so far is returned.
      if (end == std::string::npos) break;
      std::string hex, bytes;
      for (size_t k = i + 1; k < end; ++k) {
        if (std::isxdigit(static_cast<unsigned char>(s[k]))) hex += s[k];
      }
      // A missing last digit counts as 0, so 48656 is read as the bytes 48, 65 and 60.
      if (hex.size() % 2) hex += '0';
      for (size_t k = 0; k < hex.size(); k += 2) bytes += static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16));
      pending.push_back(bytes);
      i = end + 1;
      continue;
    }
    if (std::isalpha(static_cast<unsigned char>(ch)) || ch == '\'' || ch == '"' || ch == '*') {
      size_t j = i;
      while (j < s.size() && (std::isalpha(static_cast<unsigned char>(s[j])) || s[j] == '*' || s[j] == '\'' || s[j] == '"')) ++j;
      std::string op = s.substr(i, j - i);
      if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") {
        // The two quote operators move to the next line before they show their string.
        if (op != "Tj" && op != "TJ") newline();
        // Numbers between the strings of an array are skipped, so [(Hel) -20 (lo)] TJ gives
        // "Hello" in one piece.
        for (const auto& p : pending) out += decode_pdf_string(p);
      } else if (op == "Td" || op == "TD" || op == "T*" || op == "ET") {
        newline();
      }
      // Cleared after operators that show nothing as well, so their strings do not turn up in the
      // next shown text.
      pending.clear();
      i = j;
      continue;
    }
    ++i;
  }
  return out;
}

}  // namespace

// Searches the raw bytes for stream keywords and does not follow the cross-reference table. Gives
// nothing when the header is not at the very start or no text is found, as with pages that are
// only images; passes on PdfTooLarge when the streams unpack to more than `max_unpacked`.
std::optional<std::string> pdf_text(const std::string& data, size_t max_unpacked) {
  size_t budget = max_unpacked;
  if (data.rfind("%PDF-", 0) != 0) return std::nullopt;
  std::string text;
  size_t pos = 0;
  while ((pos = data.find("stream", pos)) != std::string::npos) {
    // "endstream" contains the searched word too; stepping over its 6 letters keeps the end of one
    // stream from passing for the start of another.
    if (pos >= 3 && data.compare(pos - 3, 3, "end") == 0) {
      pos += 6;
      continue;
    }
    size_t start = pos + 6;
    // The keyword is followed by a line feed, or a carriage return and a line feed, which are not
    // part of the data; left in, they would spoil the zlib header.
    if (start < data.size() && data[start] == '\r') ++start;
    if (start < data.size() && data[start] == '\n') ++start;
    size_t end = data.find("endstream", start);
    if (end == std::string::npos) break;
    // The last "obj" before the keyword opens the object, so the text between the two holds the
    // stream's dictionary and the checks below do not see those of earlier objects.
    size_t dict_start = data.rfind("obj", pos);
    std::string dict = data.substr(dict_start == std::string::npos ? 0 : dict_start,
                                   pos - (dict_start == std::string::npos ? 0 : dict_start));
    std::string body = data.substr(start, end - start);
    pos = end + 9;
    // Images, fonts and structural streams hold no page text. Skipping them before unpacking also
    // leaves the budget to the pages.
    if (contains(dict, "/Image") || contains(dict, "/FontFile") || contains(dict, "/Length1") ||
        contains(dict, "/DCTDecode") || contains(dict, "/XRef") || contains(dict, "/ObjStm")) {
      continue;
    }
    if (contains(dict, "/FlateDecode")) {
      auto inflated = inflate_all(body, budget);
      // One unreadable stream is passed over, and the text of the others is still returned.
      if (!inflated) continue;
      body = *inflated;
    } else if (contains(dict, "/Filter")) {
      continue;  // other encodings are not worth decoding here
    }
    std::string t = content_text(body);
    if (!trim(t).empty()) text += t + "\n";
  }
  text = trim(text);
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace sb
