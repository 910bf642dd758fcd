// The local folder the AI may read: chosen with the desktop's folder dialog inside the host,
// typed into a prompt elsewhere. The choice is stored and shown at once; the rest of the page
// (and whatever was typed there) stays as it is.
import { useState } from 'react';
import { FileText } from 'lucide-react';
import { hostInvoke } from '../foundation/host';
import { Button } from '../foundation/widgets';
import { SettingsCard, greyButton } from './Card';
import { WORK_DIRECTORY } from './llm';

/** Asks for a folder: the host's dialog (null when cancelled), else a text prompt. */
export async function chooseFolder(): Promise<string | null> {
  try {
    const path = await hostInvoke<unknown>('choose_folder', {});
    return typeof path === 'string' && path !== '' ? path : null;
  } catch {
    const typed = window.prompt('请输入工作目录路径：');
    return typed && typed.trim() !== '' ? typed : null;
  }
}

export function WorkFolderCard() {
  const [folder, setFolder] = useState(() => localStorage.getItem(WORK_DIRECTORY) ?? '');
  const choose = async () => {
    const path = await chooseFolder();
    if (path === null) return;
    localStorage.setItem(WORK_DIRECTORY, path);
    setFolder(path);
  };
  return (
    <SettingsCard title="工作目录" Icon={FileText} testId="card-work-directory">
      <p className="mb-4 text-sm text-gray-500">授权 AI 可访问的本地文件夹，AI 将通过文件系统读取你的工作文件</p>
      <div className="flex gap-2">
        <input
          type="text"
          readOnly
          aria-label="工作目录"
          value={folder}
          placeholder="点击选择文件夹"
          className="w-full cursor-default rounded-lg border border-gray-200 bg-gray-50 px-3 py-2 text-sm text-gray-700 placeholder:text-gray-400 focus:outline-none"
        />
        <Button variant="plain" onClick={choose} className={`${greyButton} shrink-0`}>
          选择目录
        </Button>
      </div>
    </SettingsCard>
  );
}
