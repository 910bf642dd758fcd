// The diagnostics archive: the owner sees what it will hold, chooses a folder, and the host writes
// one zip file there. Nothing is sent anywhere; outside the desktop app there is nothing to export.
import { useEffect, useRef, useState } from 'react';
import { LifeBuoy } from 'lucide-react';
import { failureText, hostInvoke, isInHost } from '../foundation/host';
import { useInFlight } from '../foundation/hooks/useInFlight';
import { Button, Dialog, DialogTitle } from '../foundation/widgets';
import { SettingsCard, blueButton, greyButton } from './Card';
import {
  diagnosticSettings, diagnosticsItemText, readDiagnosticsItems, type DiagnosticsItem,
} from './diagnostics';

/** The folder dialog's title. */
export const DIAGNOSTICS_FOLDER_TITLE = '选择诊断包的保存位置';

/** The host writes the archive within this (its backend probe alone may take 3 s). */
export const DIAGNOSTICS_DEADLINE_MS = 60_000;

function withDeadline<T>(work: Promise<T>, ms: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('没有回应')), ms);
    work.then(
      (v) => {
        clearTimeout(timer);
        resolve(v);
      },
      (e) => {
        clearTimeout(timer);
        reject(e);
      },
    );
  });
}

export function DiagnosticsCard() {
  const inHost = isInHost();
  const flight = useInFlight();
  const [items, setItems] = useState<DiagnosticsItem[] | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [saved, setSaved] = useState<string | null>(null);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const open = () =>
    flight.run('list', async () => {
      setFailure(null);
      setSaved(null);
      try {
        const answer = await withDeadline(hostInvoke<unknown>('diagnostics_contents', {}), DIAGNOSTICS_DEADLINE_MS);
        if (alive.current) setItems(readDiagnosticsItems(answer));
      } catch (e) {
        if (alive.current) setFailure(`无法列出诊断包内容：${failureText(e)}`);
      }
    });

  const exportNow = () =>
    flight.run('export', async () => {
      setFailure(null);
      try {
        const folder = await hostInvoke<unknown>('choose_folder', { title: DIAGNOSTICS_FOLDER_TITLE });
        if (typeof folder !== 'string' || folder === '') return;
        const answer = await withDeadline(
          hostInvoke<{ path?: unknown }>('export_diagnostics', {
            folder,
            settings: JSON.stringify(diagnosticSettings()),
          }),
          DIAGNOSTICS_DEADLINE_MS,
        );
        if (!alive.current) return;
        setSaved(typeof answer?.path === 'string' ? answer.path : folder);
        setItems(null);
      } catch (e) {
        if (alive.current) setFailure(`导出失败：${failureText(e)}`);
      }
    });

  const exporting = flight.has('export');
  const close = () => {
    if (!exporting) setItems(null);
  };

  return (
    <SettingsCard title="诊断包" Icon={LifeBuoy} testId="card-diagnostics">
      <p className="mb-4 text-sm text-gray-500">
        {inHost
          ? '把版本、日志、崩溃报告和不含密钥的设置打包成一个 zip 文件，保存到你选择的文件夹，方便发给客服排查问题。'
          : '导出诊断包需要在 Tandrel 桌面应用中使用。'}
      </p>
      <Button variant="plain" onClick={open} disabled={!inHost} busy={flight.has('list')} className={greyButton}>
        导出诊断包
      </Button>
      {saved && (
        <p role="status" className="mt-2 break-all text-sm text-green-700">{`诊断包已保存：${saved}`}</p>
      )}
      {failure && items === null && (
        <p role="alert" className="mt-2 text-sm text-red-600">{failure}</p>
      )}
      {items !== null && (
        <Dialog
          onClose={close}
          closeDisabled={exporting}
          width="max-w-lg"
          testId="diagnostics-dialog"
          footer={
            <>
              <Button variant="plain" onClick={close} disabled={exporting} className={greyButton}>
                取消
              </Button>
              <Button variant="primary" onClick={exportNow} busy={exporting} className={blueButton}>
                {exporting ? '导出中...' : '选择文件夹并导出'}
              </Button>
            </>
          }
        >
          <div className="p-6">
            <DialogTitle className="mb-2 text-base font-semibold text-gray-900">导出诊断包</DialogTitle>
            <p className="mb-3 text-sm text-gray-600">诊断包将包含以下内容，只保存在你选择的文件夹中，不会发送到任何地方：</p>
            <ul aria-label="诊断包内容" className="max-h-64 list-disc space-y-1 overflow-y-auto pl-5 text-sm text-gray-700">
              {items.map((item) => (
                <li key={`${item.kind}:${item.name}`} className="break-all">{diagnosticsItemText(item)}</li>
              ))}
            </ul>
            {failure && <p role="alert" className="mt-3 break-all text-sm text-red-600">{failure}</p>}
          </div>
        </Dialog>
      )}
    </SettingsCard>
  );
}
