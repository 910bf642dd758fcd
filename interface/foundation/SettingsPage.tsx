// Placeholder until the view is built.
export function SettingsPage() {
  return (
    <div className="p-8">
      <h1 className="text-xl font-semibold text-gray-900">设置</h1>
    </div>
  );
}
