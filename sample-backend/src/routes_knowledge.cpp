// The per-employee knowledge base: documents split into indexed chunks, typed or uploaded
// (.txt, .md, .pdf), searched by TF-IDF relevance, deleted.
#include <algorithm>
#include <memory>
#include <mutex>
#include <semaphore>
#include <unordered_map>
#include <unordered_set>

#include "domain.h"
#include "http.h"
#include "store.h"
#include "text_index.h"

namespace sb {
namespace {

constexpr size_t kMaxDocumentBytes = 5 * 1024 * 1024;
constexpr int kMaxConcurrentSearches = 2;

std::counting_semaphore<kMaxConcurrentSearches>& search_slots() {
  static std::counting_semaphore<kMaxConcurrentSearches> slots(kMaxConcurrentSearches);
  return slots;
}

// The term index of every stored document, by document id. Made when a document is stored (or,
// for documents of the seed or the database, on their first search) and dropped with it.
class DocumentIndexes {
 public:
  std::shared_ptr<const ChunkIndex> find(const std::string& id) {
    std::lock_guard lk(mu_);
    auto it = by_id_.find(id);
    return it == by_id_.end() ? nullptr : it->second;
  }
  void put(const std::string& id, std::shared_ptr<const ChunkIndex> index) {
    std::lock_guard lk(mu_);
    by_id_[id] = std::move(index);
  }
  void drop(const std::string& id) {
    std::lock_guard lk(mu_);
    by_id_.erase(id);
  }
  // Forgets documents that are gone (a reset replaces them all). Caller holds the store lock.
  void keep_only(const json& docs) {
    std::lock_guard lk(mu_);
    if (by_id_.size() <= docs.size()) return;
    std::unordered_set<std::string> ids;
    for (const auto& d : docs) ids.insert(d["id"].get<std::string>());
    for (auto it = by_id_.begin(); it != by_id_.end();) {
      it = ids.count(it->first) ? std::next(it) : by_id_.erase(it);
    }
  }

 private:
  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<const ChunkIndex>> by_id_;
};

DocumentIndexes& indexes() {
  static DocumentIndexes* i = new DocumentIndexes();  // lives as long as the process
  return *i;
}

// Adds a document with its chunks. Caller holds the lock.
json& add_document(json& db, const std::string& user_id, const std::string& employee_id,
                   const std::string& title, const std::string& content, const std::string& doc_type,
                   const std::vector<std::string>* split = nullptr) {
  json chunks = json::array();
  for (const auto& c : split ? *split : split_chunks(content)) chunks.push_back(c);
  json doc{{"id", new_id()},           {"user_id", user_id},     {"employee_id", employee_id},
           {"title", title},           {"doc_type", doc_type},   {"chunks", chunks.size()},
           {"size", content.size()},   {"created_at", now_iso()}, {"_chunks", chunks}};
  db["knowledge_docs"].push_back(std::move(doc));
  return db["knowledge_docs"].back();
}

json documents_of(json& db, const std::string& user_id, const std::string& employee_id) {
  json out = json::array();
  for (const auto& d : db["knowledge_docs"]) {
    if (d["user_id"] == user_id && d["employee_id"] == employee_id) out.push_back(public_view(d));
  }
  sort_newest_first(out);
  return out;
}

Reply list_documents(Ctx& c) {
  employee_of(c.store.db, c.user_id, c.param("employee_id"));
  json items = documents_of(c.store.db, c.user_id, c.param("employee_id"));
  return Reply{200, list_reply(items)};
}

// Splits and indexes a document's text outside the lock, then stores both.
json store_document(Ctx& c, const std::string& title, const std::string& content, const std::string& type) {
  std::vector<std::string> chunks = split_chunks(content);
  std::shared_ptr<const ChunkIndex> index = index_chunks(chunks);
  std::lock_guard lk(c.store.mu);
  json& db = c.store.db;
  (void)employee_of(db, c.user_id, c.param("employee_id"));
  json& doc = add_document(db, c.user_id, c.param("employee_id"), title, content, type, &chunks);
  indexes().put(doc["id"].get<std::string>(), std::move(index));
  return public_view(doc);
}

Reply create_document(Ctx& c) {
  BodyReader b(c.body);
  std::string title = trim(b.required_string("title"));
  std::string content = trim(b.required_string("content"));
  std::string type = b.optional_string("doc_type").value_or("text");
  if (content.size() > kMaxDocumentBytes) b.fail("content", "Document is larger than 5 MB", "too_long");
  b.check();
  {
    std::lock_guard lk(c.store.mu);
    employee_of(c.store.db, c.user_id, c.param("employee_id"));
  }
  return Reply{201, store_document(c, title, content, type)};
}

std::string base_name(const std::string& filename) {
  size_t slash = filename.find_last_of("/\\");
  return slash == std::string::npos ? filename : filename.substr(slash + 1);
}

// Unpacking and reading PDFs is the expensive part of an upload: a few at a time, each within
// a budget, so that parallel uploads cannot add up.
constexpr size_t kMaxPdfUnpackedBytes = 32 * 1024 * 1024;
constexpr int kMaxConcurrentParses = 2;

std::counting_semaphore<kMaxConcurrentParses>& parse_slots() {
  static std::counting_semaphore<kMaxConcurrentParses> slots(kMaxConcurrentParses);
  return slots;
}

std::optional<std::string> read_pdf(const std::string& data) {
  parse_slots().acquire();
  try {
    auto text = pdf_text(data, kMaxPdfUnpackedBytes);
    parse_slots().release();
    return text;
  } catch (const PdfTooLarge&) {
    parse_slots().release();
    throw HttpError(413, "PDF 解压后过大（上限 32 MB）");
  } catch (...) {
    parse_slots().release();
    throw;
  }
}

Reply upload_document(Ctx& c) {
  if (!c.req.has_file("file")) {
    throw ValidationError(json::array({json{{"loc", json::array({"body", "file"})}, {"msg", "Field required"}, {"type", "missing"}}}));
  }
  const auto& file = c.req.get_file_value("file");
  std::string name = trim(base_name(file.filename));
  std::string lower = lower_ascii(name);
  auto ends_with = [&](const char* ext) {
    std::string e = ext;
    return lower.size() > e.size() && lower.compare(lower.size() - e.size(), e.size(), e) == 0;
  };
  std::string text, type;
  if (ends_with(".txt") || ends_with(".md") || ends_with(".markdown")) {
    text = file.content;
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    if (!valid_utf8(text)) throw HttpError(400, "文件不是 UTF-8 编码的文本");
    type = ends_with(".txt") ? "txt" : "markdown";
  } else if (ends_with(".pdf")) {
    auto extracted = read_pdf(file.content);
    if (!extracted) throw HttpError(400, "无法从 PDF 中提取文字（可能是扫描件或加密文件）");
    text = *extracted;
    type = "pdf";
  } else {
    throw HttpError(400, "只支持 .txt、.md、.pdf 文件");
  }
  text = trim(text);
  if (text.empty()) throw HttpError(400, "文件内容为空");
  if (text.size() > kMaxDocumentBytes) throw HttpError(413, "文件过大（上限 5 MB 文本）");
  return Reply{201, store_document(c, name, text, type)};
}

// Scoring runs without the lock over the documents' term indexes, which never change: other
// requests never wait for a search, and a search copies no text (only the few chunks it
// answers with are read, under the lock, at the end).
Reply search(Ctx& c) {
  BodyReader b(c.body);
  std::string query = trim(b.required_string("query"));
  int64_t limit = b.optional_int("limit", 1, 50).value_or(8);
  b.check();
  struct Doc {
    std::string id;
    json title;
    std::shared_ptr<const ChunkIndex> index;
    std::vector<std::string> unindexed;  // the chunks, for a document not indexed yet
  };
  std::vector<Doc> docs;
  {
    std::lock_guard lk(c.store.mu);
    employee_of(c.store.db, c.user_id, c.param("employee_id"));
    const json& all = c.store.db["knowledge_docs"];
    indexes().keep_only(all);
    for (const auto& d : all) {
      if (d["user_id"] != c.user_id || d["employee_id"] != c.param("employee_id")) continue;
      Doc doc{d["id"].get<std::string>(), d["title"], nullptr, {}};
      doc.index = indexes().find(doc.id);
      if (!doc.index) {
        for (const auto& chunk : d["_chunks"]) doc.unindexed.push_back(chunk.get<std::string>());
      }
      docs.push_back(std::move(doc));
    }
  }
  search_slots().acquire();
  std::vector<Scored> ranked;
  try {
    std::vector<const ChunkIndex*> views;
    for (auto& d : docs) {
      if (!d.index) {
        d.index = index_chunks(d.unindexed);
        d.unindexed = {};
        indexes().put(d.id, d.index);
      }
      views.push_back(d.index.get());
    }
    ranked = rank_chunks(views, query);
  } catch (...) {
    search_slots().release();
    throw;
  }
  search_slots().release();
  if (static_cast<int64_t>(ranked.size()) > limit) ranked.resize(static_cast<size_t>(limit));
  // Positions in the list of all chunks back to (document, chunk).
  std::vector<std::pair<size_t, size_t>> where;
  for (const auto& s : ranked) {
    size_t d = 0, at = s.index;
    while (at >= docs[d].index->chunks()) at -= docs[d++].index->chunks();
    where.emplace_back(d, at);
  }
  json results = json::array();
  std::lock_guard lk(c.store.mu);
  const json& all = c.store.db["knowledge_docs"];
  for (size_t i = 0; i < ranked.size(); ++i) {
    const Doc& doc = docs[where[i].first];
    // A document deleted while the search ran is left out.
    auto it = std::find_if(all.begin(), all.end(), [&](const json& d) { return d["id"] == doc.id; });
    if (it == all.end() || where[i].second >= (*it)["_chunks"].size()) continue;
    results.push_back(json{{"doc_id", doc.id},
                           {"title", doc.title},
                           {"chunk_index", where[i].second},
                           {"score", round_to(ranked[i].score, 4)},
                           {"content", (*it)["_chunks"][where[i].second]}});
  }
  return Reply{200, json{{"query", query}, {"results", results}, {"total", results.size()}}};
}

Reply delete_document(Ctx& c) {
  employee_of(c.store.db, c.user_id, c.param("employee_id"));
  json& docs = c.store.db["knowledge_docs"];
  for (auto it = docs.begin(); it != docs.end(); ++it) {
    if ((*it)["id"] == c.param("doc_id") && (*it)["user_id"] == c.user_id &&
        (*it)["employee_id"] == c.param("employee_id")) {
      indexes().drop(c.param("doc_id"));
      docs.erase(it);
      return Reply{200, json{{"ok", true}}};
    }
  }
  throw HttpError(404, "文档不存在");
}

}  // namespace

// Used by the seed to give the demo employees their documents.
json& seed_document(json& db, const std::string& user_id, const std::string& employee_id,
                    const std::string& title, const std::string& content, const std::string& doc_type) {
  return add_document(db, user_id, employee_id, title, content, doc_type);
}

void register_knowledge_routes(Router& r) {
  r.add("GET", "/knowledge/employees/{employee_id}/documents", list_documents);
  // Reading a PDF, indexing a document and scoring a search take time: these take the lock only
  // to read or store.
  r.add("POST", "/knowledge/employees/{employee_id}/documents", create_document, Access::UserRaw,
        kMaxDocumentJsonBytes);
  r.add("POST", "/knowledge/employees/{employee_id}/documents/upload", upload_document, Access::UserRaw);
  r.add("POST", "/knowledge/employees/{employee_id}/search", search, Access::UserRaw);
  r.add("DELETE", "/knowledge/employees/{employee_id}/documents/{doc_id}", delete_document);
}

}  // namespace sb
