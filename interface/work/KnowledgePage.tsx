// Placeholder until the view is built.
export function KnowledgePage() {
  return (
    <div className="p-8">
      <h1 className="text-xl font-semibold text-gray-900">知识库</h1>
    </div>
  );
}
