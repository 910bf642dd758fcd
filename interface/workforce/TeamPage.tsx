// Placeholder until the view is built.
export function TeamPage() {
  return (
    <div className="p-8">
      <h1 className="text-xl font-semibold text-gray-900">我的团队</h1>
    </div>
  );
}
