// Placeholder until the view is built.
export function EmployeeMarketPage() {
  return (
    <div className="p-8">
      <h1 className="text-xl font-semibold text-gray-900">AI 员工市场</h1>
    </div>
  );
}
