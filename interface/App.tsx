export function App() {
  return (
    <div className="flex h-full items-center justify-center">
      <div className="rounded-xl bg-white p-8 shadow">
        <h1 className="text-xl font-semibold text-accent">Tandrel</h1>
        <p className="mt-2 text-sm text-gray-500">正在加载…</p>
      </div>
    </div>
  );
}
