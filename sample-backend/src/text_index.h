// Plain-text helpers of the knowledge base: splitting documents into chunks, turning text into
// index terms (ASCII words and CJK character bigrams), TF-IDF cosine scoring in 0..1, and a
// cheap text extraction from PDF files.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sb {

std::vector<std::string> split_chunks(const std::string& text, size_t max_chars = 300);
std::vector<std::string> index_terms(const std::string& text);

struct Scored {
  size_t index;  // position in the list of chunks given
  double score;  // cosine similarity of TF-IDF vectors, 0..1
};

// The index terms of one document's chunks, made once when the document is stored (documents
// never change): each chunk as (term, count) pairs, sorted by term, over one vocabulary that all
// documents share. A search scores these in place instead of reading the text again.
struct ChunkIndex {
  std::vector<uint32_t> starts;                     // chunk i: pairs[starts[i], starts[i + 1])
  std::vector<std::pair<uint32_t, uint32_t>> pairs;  // term id, count
  size_t chunks() const { return starts.empty() ? 0 : starts.size() - 1; }
};

std::shared_ptr<const ChunkIndex> index_chunks(const std::vector<std::string>& chunks);

// Scores every chunk of these documents, taken in order as one list, against the query (TF-IDF
// over that list); answers those above 0, best first, ties in list order.
std::vector<Scored> rank_chunks(const std::vector<const ChunkIndex*>& docs, const std::string& query);

// Thrown when a PDF's compressed streams unpack to more than the budget given.
struct PdfTooLarge : std::runtime_error {
  PdfTooLarge() : std::runtime_error("the PDF unpacks to more than the limit") {}
};

// The text of a PDF's content streams (uncompressed or Flate), or nothing when none is found.
// Throws PdfTooLarge once the unpacked streams together pass max_unpacked bytes.
std::optional<std::string> pdf_text(const std::string& data, size_t max_unpacked);

}  // namespace sb
