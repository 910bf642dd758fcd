// Placeholder until the view is built.
export function DashboardPage() {
  return (
    <div className="p-8">
      <h1 className="text-xl font-semibold text-gray-900">老板驾驶舱</h1>
    </div>
  );
}
