// 外观: follow the system, light or dark. The choice belongs to this machine, not to the account.
import { useEffect, useState } from 'react';
import { Monitor, Moon, Palette, Sun, type LucideIcon } from 'lucide-react';
import { onAppearanceChange, readAppearance, setAppearance, type Appearance } from '../foundation/appearance';
import { SettingsCard } from './Card';

const CHOICES: readonly { value: Appearance; label: string; Icon: LucideIcon }[] = [
  { value: 'system', label: '跟随系统', Icon: Monitor },
  { value: 'light', label: '浅色', Icon: Sun },
  { value: 'dark', label: '深色', Icon: Moon },
];

export function AppearanceCard() {
  const [choice, setChoice] = useState<Appearance>(readAppearance);
  useEffect(() => onAppearanceChange(setChoice), []);

  return (
    <SettingsCard title="外观" Icon={Palette} testId="card-appearance">
      <p className="mb-4 text-sm text-gray-500">选择界面的明暗。只保存在这台电脑上。</p>
      <div role="radiogroup" aria-label="外观" className="grid grid-cols-3 gap-3">
        {CHOICES.map(({ value, label, Icon }) => {
          const active = value === choice;
          return (
            <label
              key={value}
              className={`flex cursor-pointer items-center justify-center gap-2 rounded-lg border px-3 py-2.5 text-sm font-medium transition-colors has-[:focus-visible]:outline-2 has-[:focus-visible]:outline-offset-2 has-[:focus-visible]:outline-accent ${
                active ? 'border-accent bg-blue-50 text-blue-700' : 'border-gray-200 text-gray-700 hover:bg-gray-50'
              }`}
            >
              <input
                type="radio"
                name="appearance"
                value={value}
                checked={active}
                onChange={() => setAppearance(value)}
                className="sr-only"
              />
              <Icon className="h-4 w-4" aria-hidden />
              {label}
            </label>
          );
        })}
      </div>
    </SettingsCard>
  );
}
