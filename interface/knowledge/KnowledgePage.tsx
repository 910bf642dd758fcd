// "知识库": each AI employee's own documents, typed or uploaded, searched by relevance and
// deleted. Splitting, indexing and ranking are the backend's work; the page sends and shows.
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { BookOpen, FileText, Plus, Search, Store, Upload } from 'lucide-react';
import { api, errorMessage } from '../foundation/api';
import { pageNavigation } from '../foundation/navigation';
import type { Id, ItemList, KnowledgeDocument, KnowledgeSearchHit } from '../foundation/types';
import {
  Button, FloatingNotice, PageAlert, PageEmptyState, Spinner, StaleLine, WindowedList, staleOf, useFreshness, BOARD_WIDTH, LoadingSkeleton,
} from '../foundation/widgets';
import type { KnowledgeSearchAnswer } from './types';
import { AddDocumentForm } from './AddDocumentForm';
import { DeleteDocumentDialog } from './DeleteDocumentDialog';
import { DocumentCard } from './DocumentCard';
import { EmployeeSelect, useEmployeeChoice } from '../foundation/EmployeeChoice';
import { SearchResults } from './SearchResults';
import { UPLOAD_ACCEPT, fileKey, uploadKnowledgeFile, type UploadOutcome } from './upload';
import { hasId, itemsOf, recordsOf } from '../foundation/answers';
import { useRequestSequence } from '../foundation/hooks/useRequestSequence';
import { useReloadOnResume } from '../foundation/hooks/useReloadOnResume';
import { useNotice } from '../foundation/notice';

/** Quiet time after the last keystroke before the search is sent. */
export const SEARCH_DEBOUNCE_MS = 500;
export const SEARCH_LIMIT = 8;

const enc = (id: Id) => encodeURIComponent(String(id));
const docsPath = (id: Id) => `/knowledge/employees/${enc(id)}/documents`;
const docKey = (doc: KnowledgeDocument) => String(doc.id);
// Cards of at least 280 px, up to three a row.
const DOC_COLUMNS = { minWidth: 280, max: 3 };

function PulsingCards() {
  return <LoadingSkeleton shape="cards" testId="documents-loading" />;
}

export function KnowledgePage() {
  const {
    employees, loaded: employeesLoaded, selectedId, setSelectedId, find, error: employeesError,
    freshness: teamFreshness, retry: retryEmployees,
  } = useEmployeeChoice();
  const [docs, setDocs] = useState<KnowledgeDocument[]>([]);
  // The employee whose documents are shown: the placeholder shows only until there are some for
  // the employee chosen, so a reload (after an add, on a resume) keeps the cards, and a failed
  // one marks them as old.
  const [docsOf, setDocsOf] = useState<string | null>(null);
  const docsOfNow = useRef<string | null>(null);
  const docsFreshness = useFreshness();
  const { answered: docsAnswered, failed: docsFailed } = docsFreshness;
  const [loadError, setLoadError] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [searchText, setSearchText] = useState('');
  const [results, setResults] = useState<KnowledgeSearchHit[] | null>(null);
  const [searchFailure, setSearchFailure] = useState<string | null>(null);
  const [searching, setSearching] = useState(false);
  const [formOpen, setFormOpen] = useState(false);
  const [title, setTitle] = useState('');
  const [content, setContent] = useState('');
  const [saving, setSaving] = useState(false);
  const [toDelete, setToDelete] = useState<KnowledgeDocument | null>(null);
  const [deleting, setDeleting] = useState(false);
  const [notice, showNotice] = useNotice();

  const selected = useRef<Id | null>(null);
  selected.current = selectedId;
  // Answers for another employee than the one shown are dropped: document loads keep only the
  // latest, actions only their own employee's; searches also drop when the search text changes.
  const docLoads = useRequestSequence(selectedId);
  const searches = useRequestSequence(selectedId);
  const searchTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const searchesRunning = useRef(0);
  const fileInput = useRef<HTMLInputElement>(null);
  const [uploading, setUploading] = useState(false);
  const uploadingRef = useRef(false);
  // Files this page has had taken, by employee.
  const uploaded = useRef(new Set<string>());
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(
    () => () => {
      if (searchTimer.current !== null) clearTimeout(searchTimer.current);
    },
    [],
  );

  const loadDocs = useCallback(
    async (id: Id | null) => {
      if (!hasId(id)) return;
      const ticket = docLoads.begin();
      try {
        const answer = await api.get<ItemList<KnowledgeDocument>>(docsPath(id));
        if (!ticket()) return;
        setDocs(itemsOf<KnowledgeDocument>(answer));
        setDocsOf(String(id));
        docsOfNow.current = String(id);
        setLoadError(null);
        docsAnswered();
      } catch (e) {
        if (!ticket()) return;
        if (docsOfNow.current === String(id)) docsFailed();
        else setLoadError(errorMessage(e, '加载文档失败'));
      }
    },
    [docLoads, docsAnswered, docsFailed],
  );

  useEffect(() => {
    setLoadError(null);
    void loadDocs(selectedId);
  }, [selectedId, loadDocs]);
  useReloadOnResume(() => void loadDocs(selected.current));

  const docsShown = selectedId !== null && docsOf === String(selectedId);
  // One line for the page: the team or the documents shown are older than a failed reload.
  const stale = staleOf(docsShown ? [teamFreshness, docsFreshness] : [teamFreshness]);
  const reloadPage = () => {
    retryEmployees();
    void loadDocs(selected.current);
  };

  const cancelSearchTimer = () => {
    if (searchTimer.current !== null) clearTimeout(searchTimer.current);
    searchTimer.current = null;
  };

  /** Hides the results and empties the search field; answers still on their way are dropped. */
  const putSearchAway = () => {
    cancelSearchTimer();
    searches.drop();
    setSearchText('');
    setResults(null);
  };

  const runSearch = async (text: string) => {
    const id = selected.current;
    const query = text.trim();
    // Searches for the same text may overlap; the last answer to arrive is shown.
    const ticket = searches.scope();
    if (!hasId(id) || query === '') {
      setResults(null);
      return;
    }
    searchesRunning.current += 1;
    setSearching(true);
    let hits: KnowledgeSearchHit[] = [];
    let failure: string | null = null;
    try {
      const answer = await api.post<KnowledgeSearchAnswer>(`/knowledge/employees/${enc(id)}/search`, {
        query,
        limit: SEARCH_LIMIT,
      });
      hits = recordsOf<KnowledgeSearchHit>(answer?.results);
    } catch (e) {
      // A failed search says so; it never reads as "no match".
      failure = errorMessage(e, '请稍后重试');
    } finally {
      searchesRunning.current -= 1;
      setSearching(searchesRunning.current > 0);
      if (ticket()) {
        setResults(hits);
        setSearchFailure(failure);
      }
    }
  };

  const onSearchText = (text: string) => {
    setSearchText(text);
    cancelSearchTimer();
    // The answer of a search for an earlier text is never shown over this one.
    searches.drop();
    if (text.trim() === '') {
      setResults(null);
      return;
    }
    searchTimer.current = setTimeout(() => {
      searchTimer.current = null;
      void runSearch(text);
    }, SEARCH_DEBOUNCE_MS);
  };

  const onSearchKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter' && !e.nativeEvent.isComposing) {
      e.preventDefault();
      void runSearch(searchText);
    }
  };

  const chooseEmployee = (value: string) => {
    const emp = find(value);
    if (!emp) return;
    putSearchAway();
    // What was typed into the add form belongs to the employee it was typed for.
    if (String(emp.id) !== String(selected.current)) {
      setTitle('');
      setContent('');
      setFormOpen(false);
    }
    setSelectedId(emp.id);
  };

  const addDocument = async () => {
    const id = selected.current;
    const t = title.trim();
    const c = content.trim();
    if (!hasId(id) || t === '' || c === '' || saving) return;
    const ticket = docLoads.scope();
    setSaving(true);
    try {
      await api.post(docsPath(id), { title: t, content: c, doc_type: 'text' });
      if (!ticket()) return;
      setTitle('');
      setContent('');
      setFormOpen(false);
      showNotice('文档已添加并索引');
      void loadDocs(selected.current);
    } catch (e) {
      if (ticket()) setError(errorMessage(e, '添加失败'));
    } finally {
      setSaving(false);
    }
  };

  // One upload at a time; a file already taken for this employee is not sent a second time.
  const uploadFile = async (file: File) => {
    const id = selected.current;
    if (!hasId(id) || uploadingRef.current) return;
    const key = `${String(id)}\u0000${fileKey(file)}`;
    if (uploaded.current.has(key)) {
      showNotice(`「${file.name}」已上传过`);
      return;
    }
    const ticket = docLoads.scope();
    uploadingRef.current = true;
    setUploading(true);
    let outcome: UploadOutcome;
    try {
      outcome = await uploadKnowledgeFile(id, file);
    } catch (e) {
      if (ticket()) setError(`上传失败：${errorMessage(e, '未收到后端应答')}`);
      return;
    } finally {
      uploadingRef.current = false;
      if (alive.current) setUploading(false);
    }
    if (outcome.ok) uploaded.current.add(key);
    if (!ticket()) return;
    if (outcome.ok) {
      showNotice('文件上传并索引成功');
      void loadDocs(selected.current);
    } else {
      setError(`上传失败：${outcome.reason}`);
    }
  };

  const onFileChosen = (input: HTMLInputElement) => {
    const file = input.files && input.files.length > 0 ? input.files[0] : null;
    // Reset the chooser so that the same file can be chosen again.
    input.value = '';
    if (file) void uploadFile(file);
  };

  const confirmDelete = async () => {
    const id = selected.current;
    const doc = toDelete;
    if (!hasId(id) || !doc || deleting) return;
    const ticket = docLoads.scope();
    setDeleting(true);
    try {
      await api.delete(`${docsPath(id)}/${enc(doc.id)}`);
      if (!ticket()) return;
      setDocs((list) => list.filter((d) => d.id !== doc.id));
      setToDelete(null);
      showNotice('文档已删除');
    } catch (e) {
      if (ticket()) setError(errorMessage(e, '删除失败'));
    } finally {
      setDeleting(false);
    }
  };

  const current = employees.find((e) => String(e.id) === String(selectedId)) ?? null;

  // The grid is made again only when the documents change: a key typed in the search box does
  // not render the cards again.
  const documentsGrid = useMemo(
    () => (
      <WindowedList
        items={docs}
        itemKey={docKey}
        columns={DOC_COLUMNS}
        gap={16}
        estimateSize={102}
        label="知识文档"
        data-testid="documents-grid"
        renderItem={(doc) => <DocumentCard doc={doc} onDelete={() => setToDelete(doc)} />}
      />
    ),
    [docs],
  );

  return (
    <div className={`${BOARD_WIDTH} p-6 lg:p-8`}>
      <header className="mb-6">
        <h1 className="text-2xl font-bold text-gray-900">知识库</h1>
        <p className="mt-1 text-sm text-gray-500">{`为 ${current?.name ?? 'AI 员工'} 管理知识文档，让它更懂你的业务`}</p>
      </header>

      {employees.length > 0 && (
        <div
          data-testid="knowledge-toolbar"
          className="mb-5 flex flex-wrap items-center gap-3 rounded-2xl border border-gray-200 bg-white px-4 py-3 shadow-sm"
        >
          <EmployeeSelect
            employees={employees}
            selectedId={selectedId}
            onChoose={chooseEmployee}
            className="flex shrink-0 items-center gap-2"
          />
          <div className="relative min-w-48 flex-1">
            <Search className="pointer-events-none absolute top-1/2 left-3 h-4 w-4 -translate-y-1/2 text-gray-400" aria-hidden />
            <input
              type="text"
              enterKeyHint="search"
              value={searchText}
              onChange={(e) => onSearchText(e.target.value)}
              onKeyDown={onSearchKey}
              placeholder="搜索知识库..."
              className="w-full rounded-lg border border-gray-200 bg-gray-50 py-2 pr-9 pl-9 text-sm outline-none transition-colors focus:border-accent focus:bg-white focus:ring-2 focus:ring-blue-100"
            />
            {searching && (
              <span className="absolute top-1/2 right-3 -translate-y-1/2 text-accent" data-testid="search-spinner">
                <Spinner className="h-4 w-4" />
              </span>
            )}
          </div>
          <Button
            variant="plain"
            size="none"
            onClick={() => setFormOpen((o) => !o)}
            aria-expanded={formOpen}
            icon={<Plus className="h-4 w-4" aria-hidden />}
            className="shrink-0 border border-gray-200 bg-white px-3 py-2 text-sm font-medium text-gray-700 hover:border-accent hover:text-accent"
          >
            添加文档
          </Button>
          <Button
            variant="primary"
            size="none"
            onClick={() => fileInput.current?.click()}
            busy={uploading}
            icon={<Upload className="h-4 w-4" aria-hidden />}
            className="shrink-0 px-3 py-2 text-sm shadow-sm"
          >
            {uploading ? '上传中...' : '上传文件'}
          </Button>
          <input
            ref={fileInput}
            type="file"
            accept={UPLOAD_ACCEPT}
            className="hidden"
            data-testid="knowledge-file-input"
            onChange={(e) => onFileChosen(e.currentTarget)}
          />
        </div>
      )}

      {employeesError !== null && <PageAlert message={employeesError} onRetry={retryEmployees} className="mb-5" />}
      {loadError !== null && (
        <PageAlert message={loadError} onRetry={() => void loadDocs(selected.current)} className="mb-5" />
      )}
      {error !== null && <PageAlert message={error} onClose={() => setError(null)} className="mb-5" />}
      <StaleLine stale={stale.stale} at={stale.at} onRetry={reloadPage} className="mb-4" />

      {results !== null && <SearchResults
          results={results}
          failure={searchFailure}
          documents={docsOf !== null && docsOf === String(selectedId) ? docs : []}
          onClose={putSearchAway}
        />}

      {formOpen && (
        <AddDocumentForm
          title={title}
          content={content}
          saving={saving}
          onTitle={setTitle}
          onContent={setContent}
          onClose={() => setFormOpen(false)}
          onSubmit={() => void addDocument()}
        />
      )}

      {!employeesLoaded ? (
        <PulsingCards />
      ) : employees.length === 0 && employeesError !== null ? null : employees.length === 0 ? (
        <PageEmptyState
          icon={BookOpen}
          title="还没有 AI 员工"
          desc="录用 AI 员工后即可管理知识库"
          action={{ icon: Store, label: '去人才市场', onClick: () => pageNavigation.reloadAt('/employees') }}
        />
      ) : selectedId === null ? null : !docsShown ? (
        loadError !== null ? null : <PulsingCards />
      ) : docs.length === 0 ? (
        <PageEmptyState
          icon={FileText}
          title="知识库还是空的"
          desc="添加产品文档、操作手册、FAQ 等，AI 员工会学习这些知识来更好地为你服务"
          action={{ icon: Plus, label: '添加第一份文档', onClick: () => setFormOpen(true) }}
        />
      ) : (
        documentsGrid
      )}

      {toDelete && (
        <DeleteDocumentDialog
          title={toDelete.title}
          deleting={deleting}
          onCancel={() => setToDelete(null)}
          onConfirm={() => void confirmDelete()}
        />
      )}

      <FloatingNotice message={notice} />
    </div>
  );
}
